// Key search and sequential access.
#include <cstring>

#include "keyfile/btree.h"
#include "keyfile/btree_internal.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/status.h"

namespace keyfile {

// The references decide only between equal keys, and only when DUP is set. Equal keys then still
// have a definite order, which the searches and the check in NextKey rely on.
std::int16_t KFCOMPKEYS(std::string_view K1, std::string_view K2, std::int32_t DR1,
                        std::int32_t DR2, bool DUP) {
  const int c = platform::ComparePString(K1, K2);
  if (c != 0) {
    return c > 0 ? 1 : -1;
  }
  if (!DUP) {
    return 0;
  }
  if (DR1 == DR2) {
    return 0;
  }
  return DR1 > DR2 ? 1 : -1;
}

void KFXKEY(AnyKey& K, std::uint8_t KEYL) {
  if (K.len > KEYL) {
    K.len = KEYL;
  }
}

// A binary search over items 1 to ITEMSONPAGE. The page must hold at least one item, since the
// loop body runs before its first test.
PageSearch SearchPage(const INDEXFILE& index, const KFPAGE& page, std::string_view key,
                      std::int32_t data_ref) {
  int low = 1;
  int high = page.ITEMSONPAGE;
  int mid = 0;
  do {
    mid = (low + high) / 2;
    const KFITEM& item = page.ITEMARRAY[mid];
    const int order = KFCOMPKEYS(key, item.KEY.view(), data_ref, item.DATAREF, index.ALLOWDUPLKEYS);
    if (order <= 0) {
      high = mid - 1;
    }
    if (order >= 0) {
      low = mid + 1;
    }
  } while (high >= low);
  PageSearch result;
  // Equality moves both bounds past mid, so a hit ends with them 2 apart and a miss with 1. Among
  // five items, a match on item 3 gives high = 2 and low = 4; a key between items 2 and 3 ends
  // with high = 2 and low = 3, so before is 2.
  result.hit = low - high > 1;
  result.item = mid;
  result.before = high;
  return result;
}

// Descends from the root, noting page and item at each level in PATH. After a miss the path is
// left on the greatest entry below the key, or empty if there is none, so that NextKey yields the
// first greater one.
void KFFINDKEY(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFXKEY(PROCKEY, IDXF.KEYL);
  engine.OK = false;
  IDXF.PP = 0;
  std::int32_t page_ref = IDXF.RR;
  while (page_ref != 0 && !engine.OK) {
    // Bounds the descent, so that a damaged tree whose pages refer back to each other cannot loop
    // for ever.
    if (IDXF.PP == MAXHEIGHT) {
      FatalIndexDamage(IDXF, page_ref);
    }
    ++IDXF.PP;
    IDXF.PATH[IDXF.PP].PAGEREF = page_ref;
    KFPAGEPTR pg = nullptr;
    KFGETPAGE(IDXF, page_ref, pg);
    const KFPAGE& page = PageOf(pg);
    // With duplicates allowed, reference 0 sorts ahead of equal keys with positive references, so
    // the search stops just before the first of them.
    const PageSearch s = SearchPage(IDXF, page, PROCKEY.view(), 0);
    int at = s.before;
    if (s.hit) {
      DATARECNUM = page.ITEMARRAY[s.item].DATAREF;
      at = s.item;
      engine.OK = true;
    }
    // Index 0 means that the key lies below the first item, whose left subtree hangs off the page
    // itself.
    page_ref = at == 0 ? page.BCKWPAGEREF : page.ITEMARRAY[at].PAGEREF;
    IDXF.PATH[IDXF.PP].ITEMARRINDEX = at;
  }
  // Depth is cleared first, so a hit leaves no remembered miss. The full path is saved before the
  // climb below shortens PP.
  IDXF.last_miss.depth = 0;
  if (!engine.OK && IDXF.PP > 0 && !IDXF.ALLOWDUPLKEYS) {
    IDXF.last_miss.key = PROCKEY;
    IDXF.last_miss.path = IDXF.PATH;
    IDXF.last_miss.depth = IDXF.PP;
  }
  if (!engine.OK && IDXF.PP > 0) {
    // Index 0 has no smaller item on its page, so the predecessor is looked for in the pages
    // above.
    while (IDXF.PP > 1 && IDXF.PATH[IDXF.PP].ITEMARRINDEX == 0) {
      --IDXF.PP;
    }
    if (IDXF.PATH[IDXF.PP].ITEMARRINDEX == 0) {
      IDXF.PP = 0;
    }
  }
}

// The next entry is the leftmost one in the subtree to the right of the current item or, without
// such a subtree, the next item on the nearest page above that has one left. An empty path starts
// at the first entry. Going past the last empties the path and clears OK, so a further call starts
// over.
void NextKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "NextKey");
  KFPAGEPTR pg = nullptr;
  std::int32_t page_ref = 0;
  // The entry the walk stands on, when it stands on one.
  bool from_entry = false;
  KFITEM from;
  if (IDXF.PP == 0) {
    page_ref = IDXF.RR;
  } else {
    KFGETPAGE(IDXF, IDXF.PATH[IDXF.PP].PAGEREF, pg);
    const int at = IDXF.PATH[IDXF.PP].ITEMARRINDEX;
    if (at < 1 || at > PageOf(pg).ITEMSONPAGE) {
      FatalIndexDamage(IDXF, IDXF.PATH[IDXF.PP].PAGEREF);
    }
    // Copied, because pg is turned to other pages before the comparison below.
    from = PageOf(pg).ITEMARRAY[at];
    from_entry = true;
    page_ref = from.PAGEREF;
  }
  while (page_ref != 0) {
    if (IDXF.PP == MAXHEIGHT) {
      FatalIndexDamage(IDXF, page_ref);
    }
    ++IDXF.PP;
    IDXF.PATH[IDXF.PP].PAGEREF = page_ref;
    IDXF.PATH[IDXF.PP].ITEMARRINDEX = 0;
    KFGETPAGE(IDXF, page_ref, pg);
    page_ref = PageOf(pg).BCKWPAGEREF;
  }
  if (IDXF.PP != 0) {
    // The index noted in a parent is the item whose subtree has just been finished, so the item
    // after it comes next.
    while (IDXF.PP > 1 && IDXF.PATH[IDXF.PP].ITEMARRINDEX >= PageOf(pg).ITEMSONPAGE) {
      --IDXF.PP;
      KFGETPAGE(IDXF, IDXF.PATH[IDXF.PP].PAGEREF, pg);
    }
    const KFPAGE& page = PageOf(pg);
    if (IDXF.PATH[IDXF.PP].ITEMARRINDEX < page.ITEMSONPAGE) {
      const int at = ++IDXF.PATH[IDXF.PP].ITEMARRINDEX;
      // In a sound tree every step reaches a greater entry. Pages that share
      // a child would be walked again and again, almost without end.
      if (from_entry &&
          KFCOMPKEYS(page.ITEMARRAY[at].KEY.view(), from.KEY.view(), page.ITEMARRAY[at].DATAREF,
                     from.DATAREF, IDXF.ALLOWDUPLKEYS) <= 0) {
        FatalIndexDamage(IDXF, IDXF.PATH[IDXF.PP].PAGEREF);
      }
      PROCKEY = page.ITEMARRAY[at].KEY;
      DATARECNUM = page.ITEMARRAY[at].DATAREF;
    } else {
      IDXF.PP = 0;
    }
  }
  engine.OK = IDXF.PP != 0;
  KFDEBUGOUT(engine);
}

std::int32_t DataRefAhead(const INDEXFILE& IDXF, int ahead) {
  if (IDXF.PP < 1 || IDXF.PP > MAXHEIGHT) {
    return 0;
  }
  // Only the most recent slot is looked at: the walk has just used it, and
  // a hint must not change which pages the stack keeps.
  const Engine& engine = *IDXF.DATAF.engine;
  const KFSTACKREC& slot = engine.KFPAGESTK[engine.KFPGMAP[PAGESTACKSIZE - 1]];
  const KFSEARCHSTEP& step = IDXF.PATH[IDXF.PP];
  // The hint is given only if that slot holds this index's current page.
  if (slot.INDEXFPTR != &IDXF || slot.PAGEREF != step.PAGEREF) {
    return 0;
  }
  // A position off either end of the page gives 0, so the hint does not cross to another page.
  const int at = step.ITEMARRINDEX + ahead;
  return at >= 1 && at <= slot.PAGE.ITEMSONPAGE ? slot.PAGE.ITEMARRAY[at].DATAREF : 0;
}

void CLEARKEY(INDEXFILE& IDXF) {
  IDXF.PP = 0;
}

void FindKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "FindKey");
  KFFINDKEY(IDXF, DATARECNUM, PROCKEY);
  if (!engine.OK && IDXF.ALLOWDUPLKEYS) {
    // NextKey overwrites PROCKEY, so the wanted key is kept for the comparison. If another key
    // follows, OK ends false while PROCKEY and DATARECNUM hold that next entry.
    const KFKEYSTR copy(PROCKEY.view());
    NextKey(IDXF, DATARECNUM, PROCKEY);
    engine.OK = engine.OK && PROCKEY.view() == copy.view();
  }
  KFDEBUGOUT(engine);
}

void SearchKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "SearchKey");
  KFFINDKEY(IDXF, DATARECNUM, PROCKEY);
  // After a miss the path stands just below the key, so one step gives the first entry above it,
  // or the first equal one when duplicates are allowed.
  if (!engine.OK) {
    NextKey(IDXF, DATARECNUM, PROCKEY);
  }
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
