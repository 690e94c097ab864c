// Key deletion: remove from a leaf (an inner entry is replaced by its
// predecessor), then repair short pages from one sibling, sharing items
// when the sibling can spare some and merging the two pages when not.
#include "keyfile/btree.h"
#include "keyfile/btree_internal.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/status.h"

namespace keyfile {

namespace {

// What one deletion shares across its recursion. DELB descends from the root to the entry and DELA
// goes on to a leaf when the entry sits on an inner page. PAGETOOSMALL carries the result back up:
// each level that sees it set calls UNDERFLOW on the child it came from, which clears it or sets
// it again for the parent.
struct DeleteState {
  INDEXFILE& IDXF;
  std::int32_t& DATARECNUM;
  const AnyKey& PROCKEY;
  bool PAGETOOSMALL = false;
};

KFPAGE& Fetch(DeleteState& st, std::int32_t page_ref, KFPAGEPTR& pg) {
  KFGETPAGE(st.IDXF, page_ref, pg);
  return PageOf(pg);
}

// The child page, reached from the parent page through its item position
// (0 = BCKWPAGEREF), holds one item fewer than ORDER.
void UNDERFLOW(DeleteState& st, std::int32_t parent_ref, std::int32_t child_ref, int position) {
  // The child's count is not read but taken to be ORDER - 1, so slot ORDER is its first free one.
  // The right sibling is used if there is one; only the parent's last child turns to its left.
  KFPAGEPTR ppg = nullptr;
  KFPAGEPTR qpg = nullptr;
  KFPAGEPTR spg = nullptr;
  KFPAGE& p = Fetch(st, parent_ref, ppg);
  KFPAGE& q = Fetch(st, child_ref, qpg);
  if (position < p.ITEMSONPAGE) {
    ++position;
    const std::int32_t sibling_ref = p.ITEMARRAY[position].PAGEREF;
    // A sibling equal to the parent or child would make two of the references below name the same
    // page, and the moves would overwrite their own source.
    if (sibling_ref == parent_ref || sibling_ref == child_ref) {
      FatalIndexDamage(st.IDXF, parent_ref);
    }
    KFPAGE& s = Fetch(st, sibling_ref, spg);
    const int n = s.ITEMSONPAGE;
    // Half the surplus, counting the separator that passes through the parent. With n = ORDER + 3,
    // moved is 2 and both pages end with ORDER + 1 items; with n = ORDER it is 0 and the pages
    // merge.
    const int moved = (n - ORDER + 1) / 2;
    q.ITEMARRAY[ORDER] = p.ITEMARRAY[position];
    q.ITEMARRAY[ORDER].PAGEREF = s.BCKWPAGEREF;
    if (moved > 0) {
      for (int i = 1; i <= moved - 1; ++i) {
        q.ITEMARRAY[ORDER + i] = s.ITEMARRAY[i];
      }
      p.ITEMARRAY[position] = s.ITEMARRAY[moved];
      p.ITEMARRAY[position].PAGEREF = sibling_ref;
      // The item that went up leaves its subtree behind as the sibling's new leftmost child. This
      // has to be read before the shift below overwrites the slot.
      s.BCKWPAGEREF = s.ITEMARRAY[moved].PAGEREF;
      s.ITEMSONPAGE = static_cast<std::uint8_t>(n - moved);
      for (int i = 1; i <= n - moved; ++i) {
        s.ITEMARRAY[i] = s.ITEMARRAY[i + moved];
      }
      q.ITEMSONPAGE = static_cast<std::uint8_t>(ORDER - 1 + moved);
      st.PAGETOOSMALL = false;
      KFUPDATEPAGE(spg);
    } else {
      for (int i = 1; i <= ORDER; ++i) {
        q.ITEMARRAY[ORDER + i] = s.ITEMARRAY[i];
      }
      for (int i = position; i < p.ITEMSONPAGE; ++i) {
        p.ITEMARRAY[i] = p.ITEMARRAY[i + 1];
      }
      // ORDER - 1 items of its own, the separator and the sibling's ORDER make a full page.
      q.ITEMSONPAGE = PAGESIZE;
      --p.ITEMSONPAGE;
      KFRETURNPAGE(spg);
      st.PAGETOOSMALL = p.ITEMSONPAGE < ORDER;
    }
    KFUPDATEPAGE(qpg);
  } else {
    const std::int32_t sibling_ref =
        position == 1 ? p.BCKWPAGEREF : p.ITEMARRAY[position - 1].PAGEREF;
    if (sibling_ref == parent_ref || sibling_ref == child_ref) {
      FatalIndexDamage(st.IDXF, parent_ref);
    }
    KFPAGE& s = Fetch(st, sibling_ref, spg);
    const int n = s.ITEMSONPAGE;
    const int moved = (n + 1 - ORDER) / 2;
    if (moved > 0) {
      // From the top down, since the ranges overlap and an upward pass would copy items already
      // overwritten.
      for (int i = ORDER - 1; i >= 1; --i) {
        q.ITEMARRAY[i + moved] = q.ITEMARRAY[i];
      }
      q.ITEMARRAY[moved] = p.ITEMARRAY[position];
      // The separator takes over the child's old leftmost subtree, so this comes before
      // BCKWPAGEREF is replaced.
      q.ITEMARRAY[moved].PAGEREF = q.BCKWPAGEREF;
      for (int i = 1; i <= moved - 1; ++i) {
        q.ITEMARRAY[i] = s.ITEMARRAY[n - moved + 1 + i];
      }
      q.BCKWPAGEREF = s.ITEMARRAY[n - moved + 1].PAGEREF;
      p.ITEMARRAY[position] = s.ITEMARRAY[n - moved + 1];
      p.ITEMARRAY[position].PAGEREF = child_ref;
      s.ITEMSONPAGE = static_cast<std::uint8_t>(n - moved);
      q.ITEMSONPAGE = static_cast<std::uint8_t>(ORDER - 1 + moved);
      st.PAGETOOSMALL = false;
      KFUPDATEPAGE(qpg);
    } else {
      s.ITEMARRAY[ORDER + 1] = p.ITEMARRAY[position];
      s.ITEMARRAY[ORDER + 1].PAGEREF = q.BCKWPAGEREF;
      for (int i = 1; i <= ORDER - 1; ++i) {
        s.ITEMARRAY[ORDER + 1 + i] = q.ITEMARRAY[i];
      }
      s.ITEMSONPAGE = PAGESIZE;
      // The separator is the parent's last item here, so dropping the count removes it without a
      // shift.
      --p.ITEMSONPAGE;
      KFRETURNPAGE(qpg);
      st.PAGETOOSMALL = p.ITEMSONPAGE < ORDER;
    }
    KFUPDATEPAGE(spg);
  }
  KFUPDATEPAGE(ppg);
}

// Moves the predecessor (the last entry of the rightmost leaf under the
// subtree) into item entry_item of the entry's page.
void DELA(DeleteState& st, std::int32_t subtree_ref, std::int32_t entry_page_ref, int entry_item,
          int depth) {
  if (depth > MAXHEIGHT) {
    FatalIndexDamage(st.IDXF, subtree_ref);
  }
  KFPAGEPTR qpg = nullptr;
  KFPAGE& q = Fetch(st, subtree_ref, qpg);
  const std::int32_t child_ref = q.ITEMARRAY[q.ITEMSONPAGE].PAGEREF;
  if (child_ref != 0) {
    // Copied before the recursion, which may change pages; UNDERFLOW then fetches them again by
    // reference.
    const int child_item = q.ITEMSONPAGE;
    DELA(st, child_ref, entry_page_ref, entry_item, depth + 1);
    if (st.PAGETOOSMALL) {
      UNDERFLOW(st, subtree_ref, child_ref, child_item);
    }
  } else {
    KFPAGEPTR ppg = nullptr;
    KFPAGE& p = Fetch(st, entry_page_ref, ppg);
    KFITEM last = q.ITEMARRAY[q.ITEMSONPAGE];
    // Only the key and data reference are replaced; the subtree to the right of the old entry
    // stays attached.
    last.PAGEREF = p.ITEMARRAY[entry_item].PAGEREF;
    p.ITEMARRAY[entry_item] = last;
    --q.ITEMSONPAGE;
    st.PAGETOOSMALL = q.ITEMSONPAGE < ORDER;
    KFUPDATEPAGE(ppg);
    KFUPDATEPAGE(qpg);
  }
}

// Finds the key and removes it, repairing on the way back. Reaching reference 0 means the key is
// absent: OK turns false and no page has been changed.
void DELB(DeleteState& st, std::int32_t page_ref, int depth) {
  Engine& engine = *st.IDXF.DATAF.engine;
  if (page_ref == 0) {
    engine.OK = false;
    st.PAGETOOSMALL = false;
    return;
  }
  // Bounds the descent, so page references that form a loop end as damage instead of endless
  // recursion.
  if (depth > MAXHEIGHT) {
    FatalIndexDamage(st.IDXF, page_ref);
  }
  KFPAGEPTR pg = nullptr;
  KFPAGE& page = Fetch(st, page_ref, pg);
  const PageSearch s = SearchPage(st.IDXF, page, st.PROCKEY.view(), st.DATARECNUM);
  const int before = s.before;
  const std::int32_t XPAGEREF = before == 0 ? page.BCKWPAGEREF : page.ITEMARRAY[before].PAGEREF;
  if (s.hit) {
    st.DATARECNUM = page.ITEMARRAY[s.item].DATAREF;
    if (XPAGEREF == 0) {
      --page.ITEMSONPAGE;
      st.PAGETOOSMALL = page.ITEMSONPAGE < ORDER;
      // The count is already lowered, so i + 1 stops at the old last item: removing item 3 of 5
      // copies 4 and 5 down.
      for (int i = s.item; i <= page.ITEMSONPAGE; ++i) {
        page.ITEMARRAY[i] = page.ITEMARRAY[i + 1];
      }
      KFUPDATEPAGE(pg);
    } else {
      DELA(st, XPAGEREF, page_ref, s.item, depth + 1);
      if (st.PAGETOOSMALL) {
        UNDERFLOW(st, page_ref, XPAGEREF, before);
      }
    }
  } else {
    DELB(st, XPAGEREF, depth + 1);
    if (st.PAGETOOSMALL) {
      UNDERFLOW(st, page_ref, XPAGEREF, before);
    }
  }
}

}  // namespace

void DeleteKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "DeleteKey");
  IDXF.last_miss.depth = 0;  // the tree changes under it
  KFXKEY(PROCKEY, IDXF.KEYL);
  engine.OK = true;
  DeleteState st{IDXF, DATARECNUM, PROCKEY, false};
  DELB(st, IDXF.RR, 1);
  if (st.PAGETOOSMALL) {
    KFPAGEPTR pg = nullptr;
    KFGETPAGE(IDXF, IDXF.RR, pg);
    // The root may hold fewer than ORDER items and is given up only when empty. Its one remaining
    // child becomes the root, or 0 when the last entry of the tree is gone.
    if (PageOf(pg).ITEMSONPAGE == 0) {
      IDXF.RR = PageOf(pg).BCKWPAGEREF;
      KFRETURNPAGE(pg);
    }
  }
  IDXF.PP = 0;
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
