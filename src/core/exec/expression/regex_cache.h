#pragma once
// Compiled regular expressions of one query, keyed by pattern text, so a pattern is compiled once
// per query instead of once per row. RE2 matches in linear time without recursion, so neither a
// hostile pattern nor a huge text can hang or crash the process. Patterns RE2 rejects
// (backreferences, lookaround, bad syntax) are remembered as rejected.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

namespace re2 {
class RE2;
}

namespace tessarn {

class RegexCache {
 public:
  RegexCache();
  ~RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;

  // The compiled pattern, or nullptr when RE2 rejects it.
  const re2::RE2* get(std::string_view pattern);
  // Whether the pattern matches the whole of `text` (as =~ does); nullopt for a rejected pattern.
  std::optional<bool> full_match(std::string_view pattern, std::string_view text);

 private:
  // Patterns computed per row could be all different: past this many the cache starts over.
  static constexpr size_t kMaxPatterns = 64;
  absl::flat_hash_map<std::string, std::unique_ptr<re2::RE2>> compiled_;
};

// Why RE2 rejects `pattern` ("missing ): (a"), or empty when it compiles.
std::string regex_error(std::string_view pattern);

}  // namespace tessarn
