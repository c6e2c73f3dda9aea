/*
 * Compiles each regex pattern through RE2 at most once per cache and stores the result, a rejected
 * pattern as a null entry, so repeated rows only look it up. regex_error compiles on its own,
 * outside the cache, to report the reason.
 */
#include "core/exec/expression/regex_cache.h"

#include <absl/strings/string_view.h>
#include <re2/re2.h>

namespace tessarn {

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

const re2::RE2* RegexCache::get(std::string_view pattern) {
  auto it = compiled_.find(absl::string_view(pattern.data(), pattern.size()));
  if (it != compiled_.end()) return it->second.get();
  // Clearing everything at the limit bounds memory, but it destroys earlier compiled patterns, so
  // a pointer returned by get is valid only until a later get clears the cache.
  if (compiled_.size() >= kMaxPatterns) compiled_.clear();
  re2::RE2::Options options;
  options.set_log_errors(false);  // a rejected pattern is an ordinary absent result
  auto re = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) re.reset();
  return compiled_.emplace(std::string(pattern), std::move(re)).first->second.get();
}

std::optional<bool> RegexCache::full_match(std::string_view pattern, std::string_view text) {
  const re2::RE2* re = get(pattern);
  if (!re) return std::nullopt;
  return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *re);
}

std::string regex_error(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  re2::RE2 re(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (re.ok()) return {};
  // An empty string means the pattern compiled, so a rejection that comes without an RE2 message
  // still returns non-empty text.
  return re.error().empty() ? "rejected" : re.error();
}

}  // namespace tessarn
