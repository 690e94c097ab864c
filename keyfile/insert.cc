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
  const KFANYKEY& PROCKEY;
  KFITEM PROCITEM1;
  KFITEM PROCITEM2;
  bool PASSUP = false;
  std::int32_t PRPGREF2 = 0;
  // Whether each page on the way down is full, to refuse a split that would
  // take the tree past MAXHEIGHT before anything is changed.
  bool FULL[MAXHEIGHT + 1] = {};
};

void INSERT(AddState& st, std::int32_t P, int R) {
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(st.IDXF, P, pg);
  KFPAGE& page = PageOf(pg);
  if (page.ITEMSONPAGE < PAGESIZE) {
    ++page.ITEMSONPAGE;
    for (int i = page.ITEMSONPAGE; i >= R + 2; --i) {
      page.ITEMARRAY[i] = page.ITEMARRAY[i - 1];
    }
    page.ITEMARRAY[R + 1] = st.PROCITEM1;
    st.PASSUP = false;
  } else {
    KFPAGEPTR npg = nullptr;
    KFNEWPAGE(st.IDXF, st.PRPGREF2, npg);
    KFPAGE& fresh = PageOf(npg);
    if (R < ORDER) {
      st.PROCITEM2 = page.ITEMARRAY[ORDER];
      for (int i = ORDER; i >= R + 2; --i) {
        page.ITEMARRAY[i] = page.ITEMARRAY[i - 1];
      }
      page.ITEMARRAY[R + 1] = st.PROCITEM1;
      for (int i = 1; i <= ORDER; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + i];
      }
    } else if (R == ORDER) {
      st.PROCITEM2 = st.PROCITEM1;
      for (int i = 1; i <= ORDER; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + i];
      }
    } else {
      const int S = R - ORDER;
      st.PROCITEM2 = page.ITEMARRAY[ORDER + 1];
      for (int i = 1; i <= S - 1; ++i) {
        fresh.ITEMARRAY[i] = page.ITEMARRAY[ORDER + 1 + i];
      }
      fresh.ITEMARRAY[S] = st.PROCITEM1;
      for (int i = S + 1; i <= ORDER; ++i) {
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

void SEARCH(AddState& st, std::int32_t P, int depth) {
  Engine& engine = *st.IDXF.DATAF.engine;
  if (P == 0) {
    const int levels = depth - 1;
    if (levels == MAXHEIGHT) {
      bool all_full = true;
      for (int d = 1; d <= levels; ++d) {
        all_full = all_full && st.FULL[d];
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
    FatalIndexDamage(st.IDXF, P);
  }
  KFPAGEPTR pg = nullptr;
  KFGETPAGE(st.IDXF, P, pg);
  const KFPAGE& page = PageOf(pg);
  const PageSearch s = SearchPage(st.IDXF, page, st.PROCKEY.view(), st.DATARECNUM);
  if (s.hit) {
    engine.OK = false;
    st.PASSUP = false;
    return;
  }
  const int R = s.H;
  st.FULL[depth] = page.ITEMSONPAGE == PAGESIZE;
  const std::int32_t child = R == 0 ? page.BCKWPAGEREF : page.ITEMARRAY[R].PAGEREF;
  SEARCH(st, child, depth + 1);
  if (st.PASSUP) {
    INSERT(st, P, R);
  }
}

}  // namespace

void AddKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, KFANYKEY& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "AddKey");
  KFXKEY(PROCKEY, IDXF.KEYL);
  engine.OK = true;
  AddState st{IDXF, DATARECNUM, PROCKEY, {}, {}, false, 0, {}};
  SEARCH(st, IDXF.RR, 1);
  if (st.PASSUP) {
    const std::int32_t oldroot = IDXF.RR;
    KFPAGEPTR pg = nullptr;
    KFNEWPAGE(IDXF, IDXF.RR, pg);
    KFPAGE& page = PageOf(pg);
    page.ITEMSONPAGE = 1;
    page.BCKWPAGEREF = oldroot;
    page.ITEMARRAY[1] = st.PROCITEM1;
    KFUPDATEPAGE(pg);
  }
  IDXF.PP = 0;
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
