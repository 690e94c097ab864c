/*
 * Keeps a bounded set of page copies, found through a table indexed by page number. Once the set
 * is full, copies are reused in turn, and a dirty page that is pushed out is reported to the
 * caller rather than written here. The table entry and the copy's own page number point at each
 * other, so a change to one must be matched in the other.
 */
#include "keyfile/page_copies.h"

#include <algorithm>

namespace keyfile {

namespace {
std::size_t g_capacity = PageCopies::kDefaultCapacity;
}  // namespace

std::size_t PageCopies::DefaultCapacity() {
  return g_capacity;
}

void PageCopies::SetDefaultCapacity(std::size_t bytes) {
  g_capacity = bytes == 0 ? kDefaultCapacity : bytes;
}

// At least one copy is allowed, so a full set has something to reuse and the modulo in Place has
// no zero divisor.
PageCopies::PageCopies(std::size_t capacity)
    : max_(std::max<std::size_t>(1, capacity / sizeof(Copy))) {}

PageCopies::~PageCopies() = default;

const KFPAGE* PageCopies::Find(std::int32_t r) const {
  if (r < 0 || static_cast<std::size_t>(r) >= where_.size()) {
    return nullptr;
  }
  const std::int32_t at = where_[static_cast<std::size_t>(r)];
  return at < 0 ? nullptr : &copies_[static_cast<std::size_t>(at)]->page;
}

// r must not be negative, as it is used as an index unchecked.
KFPAGE& PageCopies::Place(std::int32_t r, bool dirty, std::int32_t* gone) {
  *gone = 0;
  const auto page_at = static_cast<std::size_t>(r);
  if (page_at >= where_.size()) {
    // Grows past the need so that rising page numbers do not resize at each step: page 100 gives
    // 151 entries.
    where_.resize(page_at + 1 + page_at / 2, -1);
  }
  std::int32_t& at = where_[page_at];
  if (at < 0) {
    if (copies_.size() < max_) {
      copies_.push_back(std::make_unique<Copy>());
      at = static_cast<std::int32_t>(copies_.size() - 1);
    } else {
      // Round and round: each copy in turn gives way.
      Copy& old = *copies_[hand_];
      if (old.r >= 0) {
        where_[static_cast<std::size_t>(old.r)] = -1;
        if (old.dirty) {
          *gone = old.r;
        }
      }
      old.dirty = false;
      at = static_cast<std::int32_t>(hand_);
      hand_ = (hand_ + 1) % copies_.size();
    }
  }
  Copy& c = *copies_[static_cast<std::size_t>(at)];
  c.r = r;
  // Placing a page as clean does not clear an earlier dirty mark.
  c.dirty = c.dirty || dirty;
  return c.page;
}

// The copy stays allocated without an owner until hand_ comes round to it; r = -1 tells Place that
// there is no table entry to reset.
void PageCopies::Forget(std::int32_t r) {
  if (r < 0 || static_cast<std::size_t>(r) >= where_.size()) {
    return;
  }
  std::int32_t& at = where_[static_cast<std::size_t>(r)];
  if (at >= 0) {
    Copy& c = *copies_[static_cast<std::size_t>(at)];
    c.r = -1;
    c.dirty = false;
    at = -1;
  }
}

}  // namespace keyfile
