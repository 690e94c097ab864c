// Unpacked copies of an index's pages, so that a page the page stack gives
// up is taken back without reading and unpacking it, and a changed page
// reaches the file once, however often the stack gives it up.
#ifndef KEYFILE_PAGE_COPIES_H_
#define KEYFILE_PAGE_COPIES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "keyfile/index_file.h"

namespace keyfile {

// A clean copy of page r equals what unpacking the file's record r gives
// (the unused item 0 aside); a dirty one is newer than the file and must be
// written there before the file counts as flushed. Whoever writes record r
// other than through these copies calls Forget(r). At most capacity bytes of
// copies are kept; beyond that they give way in turn.
class PageCopies {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{8} << 20;

  // The capacity of copies made with the default; for tests, 0 restores
  // kDefaultCapacity.
  static std::size_t DefaultCapacity();
  static void SetDefaultCapacity(std::size_t bytes);

  explicit PageCopies(std::size_t capacity = DefaultCapacity());
  ~PageCopies();
  PageCopies(const PageCopies&) = delete;
  PageCopies& operator=(const PageCopies&) = delete;

  // The copy of page r, or null.
  const KFPAGE* Find(std::int32_t r) const;

  // Where page r's copy goes, for the caller to fill. When the copy there
  // was a dirty one of another page, *gone is that page's number and the
  // copy still holds it, to be written out before the place is filled;
  // else *gone is 0.
  KFPAGE& Place(std::int32_t r, bool dirty, std::int32_t* gone);

  void Forget(std::int32_t r);

  // The dirty copies, in page order, each marked clean as it is handed
  // out; write(r, page) must put it in the file.
  template <typename Write>
  void Clean(Write&& write) {
    for (std::size_t r = 0; r < where_.size(); ++r) {
      if (const std::int32_t at = where_[r];
          at >= 0 && copies_[static_cast<std::size_t>(at)]->dirty) {
        Copy& c = *copies_[static_cast<std::size_t>(at)];
        c.dirty = false;
        write(c.r, c.page);
      }
    }
  }

 private:
  struct Copy {
    KFPAGE page;
    std::int32_t r = -1;
    bool dirty = false;
  };
  std::vector<std::unique_ptr<Copy>> copies_;  // at most max_ of them
  std::vector<std::int32_t> where_;            // by page: its copy, or -1
  std::size_t max_;
  std::size_t hand_ = 0;  // the next copy to give way
};

}  // namespace keyfile

#endif  // KEYFILE_PAGE_COPIES_H_
