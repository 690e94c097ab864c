// Whether this build runs under a sanitizer, for tests that do fewer
// repetitions of their slowest work there.
#ifndef TESTING_SANITIZED_H_
#define TESTING_SANITIZED_H_

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testing_support

#endif  // TESTING_SANITIZED_H_
