// Key deletion: remove from a leaf (an inner entry is replaced by its
// predecessor), then repair short pages from one sibling, sharing items
// when the sibling can spare some and merging the two pages when not.
#include "keyfile/btree.h"
#include "keyfile/btree_internal.h"
#include "keyfile/index_file_internal.h"
#include "keyfile/status.h"

namespace keyfile {

namespace {

struct DeleteState {
  INDEXFILE& IDXF;
  std::int32_t& DATARECNUM;
  const KFANYKEY& PROCKEY;
  bool PAGETOOSMALL = false;
};

KFPAGE& Fetch(DeleteState& st, std::int32_t R, KFPAGEPTR& pg) {
  KFGETPAGE(st.IDXF, R, pg);
  return PageOf(pg);
}

// Page Q, reached from page P through item R (0 = BCKWPAGEREF), holds one
// item fewer than ORDER.
void UNDERFLOW(DeleteState& st, std::int32_t P, std::int32_t Q, int R) {
  KFPAGEPTR ppg = nullptr;
  KFPAGEPTR qpg = nullptr;
  KFPAGEPTR spg = nullptr;
  KFPAGE& p = Fetch(st, P, ppg);
  KFPAGE& q = Fetch(st, Q, qpg);
  if (R < p.ITEMSONPAGE) {
    ++R;
    const std::int32_t S = p.ITEMARRAY[R].PAGEREF;
    if (S == P || S == Q) {
      FatalIndexDamage(st.IDXF, P);
    }
    KFPAGE& s = Fetch(st, S, spg);
    const int n = s.ITEMSONPAGE;
    const int K = (n - ORDER + 1) / 2;
    q.ITEMARRAY[ORDER] = p.ITEMARRAY[R];
    q.ITEMARRAY[ORDER].PAGEREF = s.BCKWPAGEREF;
    if (K > 0) {
      for (int i = 1; i <= K - 1; ++i) {
        q.ITEMARRAY[ORDER + i] = s.ITEMARRAY[i];
      }
      p.ITEMARRAY[R] = s.ITEMARRAY[K];
      p.ITEMARRAY[R].PAGEREF = S;
      s.BCKWPAGEREF = s.ITEMARRAY[K].PAGEREF;
      s.ITEMSONPAGE = static_cast<std::uint8_t>(n - K);
      for (int i = 1; i <= n - K; ++i) {
        s.ITEMARRAY[i] = s.ITEMARRAY[i + K];
      }
      q.ITEMSONPAGE = static_cast<std::uint8_t>(ORDER - 1 + K);
      st.PAGETOOSMALL = false;
      KFUPDATEPAGE(spg);
    } else {
      for (int i = 1; i <= ORDER; ++i) {
        q.ITEMARRAY[ORDER + i] = s.ITEMARRAY[i];
      }
      for (int i = R; i < p.ITEMSONPAGE; ++i) {
        p.ITEMARRAY[i] = p.ITEMARRAY[i + 1];
      }
      q.ITEMSONPAGE = PAGESIZE;
      --p.ITEMSONPAGE;
      KFRETURNPAGE(spg);
      st.PAGETOOSMALL = p.ITEMSONPAGE < ORDER;
    }
    KFUPDATEPAGE(qpg);
  } else {
    const std::int32_t S = R == 1 ? p.BCKWPAGEREF : p.ITEMARRAY[R - 1].PAGEREF;
    if (S == P || S == Q) {
      FatalIndexDamage(st.IDXF, P);
    }
    KFPAGE& s = Fetch(st, S, spg);
    const int n = s.ITEMSONPAGE;
    const int K = (n + 1 - ORDER) / 2;
    if (K > 0) {
      for (int i = ORDER - 1; i >= 1; --i) {
        q.ITEMARRAY[i + K] = q.ITEMARRAY[i];
      }
      q.ITEMARRAY[K] = p.ITEMARRAY[R];
      q.ITEMARRAY[K].PAGEREF = q.BCKWPAGEREF;
      for (int i = 1; i <= K - 1; ++i) {
        q.ITEMARRAY[i] = s.ITEMARRAY[n - K + 1 + i];
      }
      q.BCKWPAGEREF = s.ITEMARRAY[n - K + 1].PAGEREF;
      p.ITEMARRAY[R] = s.ITEMARRAY[n - K + 1];
      p.ITEMARRAY[R].PAGEREF = Q;
      s.ITEMSONPAGE = static_cast<std::uint8_t>(n - K);
      q.ITEMSONPAGE = static_cast<std::uint8_t>(ORDER - 1 + K);
      st.PAGETOOSMALL = false;
      KFUPDATEPAGE(qpg);
    } else {
      s.ITEMARRAY[ORDER + 1] = p.ITEMARRAY[R];
      s.ITEMARRAY[ORDER + 1].PAGEREF = q.BCKWPAGEREF;
      for (int i = 1; i <= ORDER - 1; ++i) {
        s.ITEMARRAY[ORDER + 1 + i] = q.ITEMARRAY[i];
      }
      s.ITEMSONPAGE = PAGESIZE;
      --p.ITEMSONPAGE;
      KFRETURNPAGE(qpg);
      st.PAGETOOSMALL = p.ITEMSONPAGE < ORDER;
    }
    KFUPDATEPAGE(spg);
  }
  KFUPDATEPAGE(ppg);
}

// Moves the predecessor (the last entry of the rightmost leaf under Q) into
// item K of page P.
void DELA(DeleteState& st, std::int32_t Q, std::int32_t P, int K, int depth) {
  if (depth > MAXHEIGHT) {
    FatalIndexDamage(st.IDXF, Q);
  }
  KFPAGEPTR qpg = nullptr;
  KFPAGE& q = Fetch(st, Q, qpg);
  const std::int32_t X = q.ITEMARRAY[q.ITEMSONPAGE].PAGEREF;
  if (X != 0) {
    const int C = q.ITEMSONPAGE;
    DELA(st, X, P, K, depth + 1);
    if (st.PAGETOOSMALL) {
      UNDERFLOW(st, Q, X, C);
    }
  } else {
    KFPAGEPTR ppg = nullptr;
    KFPAGE& p = Fetch(st, P, ppg);
    KFITEM last = q.ITEMARRAY[q.ITEMSONPAGE];
    last.PAGEREF = p.ITEMARRAY[K].PAGEREF;
    p.ITEMARRAY[K] = last;
    --q.ITEMSONPAGE;
    st.PAGETOOSMALL = q.ITEMSONPAGE < ORDER;
    KFUPDATEPAGE(ppg);
    KFUPDATEPAGE(qpg);
  }
}

void DELB(DeleteState& st, std::int32_t P, int depth) {
  Engine& engine = *st.IDXF.DATAF.engine;
  if (P == 0) {
    engine.OK = false;
    st.PAGETOOSMALL = false;
    return;
  }
  if (depth > MAXHEIGHT) {
    FatalIndexDamage(st.IDXF, P);
  }
  KFPAGEPTR pg = nullptr;
  KFPAGE& page = Fetch(st, P, pg);
  const PageSearch s = SearchPage(st.IDXF, page, st.PROCKEY.view(), st.DATARECNUM);
  const int H = s.H;
  const std::int32_t XPAGEREF = H == 0 ? page.BCKWPAGEREF : page.ITEMARRAY[H].PAGEREF;
  if (s.hit) {
    st.DATARECNUM = page.ITEMARRAY[s.K].DATAREF;
    if (XPAGEREF == 0) {
      --page.ITEMSONPAGE;
      st.PAGETOOSMALL = page.ITEMSONPAGE < ORDER;
      for (int i = s.K; i <= page.ITEMSONPAGE; ++i) {
        page.ITEMARRAY[i] = page.ITEMARRAY[i + 1];
      }
      KFUPDATEPAGE(pg);
    } else {
      DELA(st, XPAGEREF, P, s.K, depth + 1);
      if (st.PAGETOOSMALL) {
        UNDERFLOW(st, P, XPAGEREF, H);
      }
    }
  } else {
    DELB(st, XPAGEREF, depth + 1);
    if (st.PAGETOOSMALL) {
      UNDERFLOW(st, P, XPAGEREF, H);
    }
  }
}

}  // namespace

void DeleteKey(INDEXFILE& IDXF, std::int32_t& DATARECNUM, KFANYKEY& PROCKEY) {
  Engine& engine = *IDXF.DATAF.engine;
  KFDEBUGIN(engine, "DeleteKey");
  KFXKEY(PROCKEY, IDXF.KEYL);
  engine.OK = true;
  DeleteState st{IDXF, DATARECNUM, PROCKEY, false};
  DELB(st, IDXF.RR, 1);
  if (st.PAGETOOSMALL) {
    KFPAGEPTR pg = nullptr;
    KFGETPAGE(IDXF, IDXF.RR, pg);
    if (PageOf(pg).ITEMSONPAGE == 0) {
      IDXF.RR = PageOf(pg).BCKWPAGEREF;
      KFRETURNPAGE(pg);
    }
  }
  IDXF.PP = 0;
  KFDEBUGOUT(engine);
}

}  // namespace keyfile
