// Key insertion: descend to the leaf, insert, split full pages on the way
// back up, and grow a new root when the old one splits.
#include "keyfile/btree.h"
#include "keyfile/btree_internal.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/status.h"

namespace keyfile {

namespace {

// The working state of one AddKey call.
struct AddState {
  INDEXFILE& IDXF;
  std::int32_t DATARECNUM;
  const AnyKey& PROCKEY;
  KFITEM PROCITEM1;
  KFITEM PROCITEM2;
  bool PASSUP = false;
  std::int32_t PRPGREF2 = 0;
  // Whether each page on the way down is full, to refuse a split that would
  // take the tree past MAXHEIGHT before anything is changed.
  bool full[MAXHEIGHT + 1] = {};
};

void INSERT(AddState& st, std::int32_t page_ref, int position) {
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(st.IDXF, page_ref, pg);
  KFPAGE& page = PageOf(pg);
  if (page.ITEMSONPAGE < PAGESIZE) {
    ++page.ITEMSONPAGE;
    for (int i = page.ITEMSONPAGE; i >= position + 2; --i) {
      page.ITEMARRAY[i] = page.ITEMARRAY[i - 1];
    }
    page.ITEMARRAY[position + 1] = st.PROCITEM1;
    st.PASSUP = false;
  } else {
    KFPAGEPTR npg = nullptr;
    KFNEWPAGE(st.IDXF, st.PRPGREF2, npg);
    KFPAGE& fresh = PageOf(npg);
    if (position < ORDER) {
      st.PROCITEM2 = page.ITEMARRAY[ORDER];
      for (int i = ORDER; i >= position + 2; --i) {
        page.ITEMARRAY[i] = page.ITEMARRAY[i - 1];
      }
      page.ITEMARRAY[position + 1] = st.PROCITEM1;
      for (int i = 1; i <= ORDER; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + i];
      }
    } else if (position == ORDER) {
      st.PROCITEM2 = st.PROCITEM1;
      for (int i = 1; i <= ORDER; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + i];
      }
    } else {
      const int split_at = position - ORDER;
      st.PROCITEM2 = page.ITEMARRAY[ORDER + 1];
      for (int i = 1; i <= split_at - 1; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + 1 + i];
      }
      fresh.ITEMARRAY[split_at] = st.PROCITEM1;
      for (int i = split_at + 1; i <= ORDER; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + i];
      }
    }
    page.ITEMSONPAGE = ORDER;
    fresh.ITEMSONPAGE = ORDER;
    fresh.BCKWPAGEREF = st.PROCITEM2.PAGEREF;
    st.PROCITEM2.PAGEREF = st.PRPGREF2;
    st.PROCITEM1 = st.PROCITEM2;
    KFUPDATEPAGE(npg);
  }
  KFUPDATEPAGE(pg);
}

void SEARCH(AddState& st, std::int32_t page_ref, int depth) {
  Engine& engine = *st.IDXF.DATAF.engine;
  if (page_ref == 0) {
    const int levels = depth - 1;
    if (levels == MAXHEIGHT) {
      bool all_full = true;
      for (int d = 1; d <= levels; ++d) {
        all_full = all_full && st.full[d];
      }
      if (all_full) {
        engine.KFSTATUS = TREETOODEEP;
        KFIOCHECK(st.IDXF.DATAF, st.IDXF.RR);
      }
    }
    st.PASSUP = true;
    st.PROCITEM1 = KFITEM{};
    st.PROCITEM1.DATAREF = st.DATARECNUM;
    st.PROCITEM1.PAGEREF = 0;
    st.PROCITEM1.KEY = st.PROCKEY;
    return;
  }
  if (depth > MAXHEIGHT) {
    FatalIndexDamage(st.IDXF, page_ref);
  }
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(st.IDXF, page_ref, pg);
  const KFPAGE& page = PageOf(pg);
  const PageSearch s = SearchPage(st.IDXF, page, st.PROCKEY.view(), st.DATARECNUM);
  if (s.hit) {
    engine.OK = false;
    st.PASSUP = false;
    return;
  }
  const int position = s.before;
  st.full[depth] = page.ITEMSONPAGE == PAGESIZE;
  const std::int32_t child = position == 0 ? page.BCKWPAGEREF : page.ITEMARRAY[position].PAGEREF;
  SEARCH(st, child, depth + 1);
  if (st.PASSUP) {
    INSERT(st, page_ref, position);
  }
}

}  // namespace

void AddKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, AnyKey& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "AddKey");
  KFXKEY(PROCKEY, IDXF.KEYL);
  engine.OK = true;
  AddState st{IDXF, DATARECNUM, PROCKEY, {}, {}, false, 0, {}};
  // The search that just missed this key found where it goes; a tree at its
  // full height takes the whole search, which refuses a split too many.
  INDEXFILE::Miss& miss = IDXF.last_miss;
  if (miss.depth > 0 && miss.depth < MAXHEIGHT && miss.key.view() == PROCKEY.view()) {
    st.PASSUP = true;
    st.PROCITEM1.DATAREF = DATARECNUM;
    st.PROCITEM1.PAGEREF = 0;
    st.PROCITEM1.KEY = PROCKEY;
    for (std::int32_t depth = miss.depth; depth >= 1 && st.PASSUP; --depth) {
      INSERT(st, miss.path[depth].PAGEREF, miss.path[depth].ITEMARRINDEX);
    }
  } else {
    SEARCH(st, IDXF.RR, 1);
  }
  miss.depth = 0;
  if (st.PASSUP) {
    const std::int32_t old_root = IDXF.RR;
    KFPAGEPTR pg = nullptr;
    KFNEWPAGE(IDXF, IDXF.RR, pg);
    KFPAGE& page = PageOf(pg);
    page.ITEMSONPAGE = 1;
    page.BCKWPAGEREF = old_root;
    page.ITEMARRAY[1] = st.PROCITEM1;
    KFUPDATEPAGE(pg);
  }
  IDXF.PP = 0;
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
