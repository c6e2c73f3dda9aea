/*
 * Keeps the declared indexes in a text file made of a fixed header line followed by one line per
 * index, holding the label and then the key, each length-prefixed. Loading reads the whole file,
 * parses every entry before creating any index, and ignores the file at the first problem. Saving
 * writes the store's current list to a staged file, syncs it, renames it over the old one and
 * syncs the directory. Create and drop change the store first and then save, one at a time under
 * mu_.
 */
#include "engine/index_catalog.h"

#include <charconv>

#include "common/diagnostics.h"

namespace tessarn {

namespace {

constexpr std::string_view kHeader = "tessarn indexes 1\n";

// Each name as <decimal length>:<bytes>, so any name (newlines and colons included) reads back.
void append_name(std::string& out, std::string_view name) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

// Parses one <length>:<bytes> name from the front of in and advances past it; "3:abc\n" yields
// "abc" and leaves "\n". It fails without moving in when the digits are missing, no colon follows
// them, or fewer than length bytes remain.
std::optional<std::string> read_name(std::string_view& in) {
  size_t length = 0;
  auto [end, ec] = std::from_chars(in.data(), in.data() + in.size(), length);
  if (ec != std::errc() || end == in.data() || end == in.data() + in.size() || *end != ':') return std::nullopt;
  size_t start = static_cast<size_t>(end - in.data()) + 1;
  // start is at most in.size() here, because the colon lies inside in, so the subtraction cannot
  // wrap.
  if (in.size() - start < length) return std::nullopt;
  std::string name(in.substr(start, length));
  in.remove_prefix(start + length);
  return name;
}

}  // namespace

std::shared_ptr<IndexCatalog> IndexCatalog::open(std::shared_ptr<LpgStore> store, std::shared_ptr<FileSystem> fs,
                                                 std::optional<std::filesystem::path> directory) {
  std::shared_ptr<IndexCatalog> catalog(new IndexCatalog(std::move(store), std::move(fs), std::move(directory)));
  if (catalog->directory_) catalog->load();
  return catalog;
}

void IndexCatalog::load() {
  std::filesystem::path path = *directory_ / kFileName;
  // A missing file means nothing has been declared yet, so it is not reported.
  if (!fs_->exists(path)) return;
  auto ignore = [&path](std::string_view why) {
    log_event(LogLevel::Warning, "Ignoring the index list " + path.string() + ": " + std::string(why));
  };
  Result<std::unique_ptr<ReadFile>> file = fs_->open_read(path);
  if (!file.ok()) return ignore(file.error().render());
  std::string text;
  char buffer[4096];
  while (true) {
    Result<size_t> n = (*file)->read(buffer, sizeof buffer);
    if (!n.ok()) return ignore(n.error().render());
    if (*n == 0) break;
    text.append(buffer, *n);
  }
  std::string_view in = text;
  if (!in.starts_with(kHeader)) return ignore("not an index list");
  in.remove_prefix(kHeader.size());
  std::vector<std::pair<std::string, std::string>> declared;
  // Every entry is parsed before any index is created, so a damaged entry anywhere drops the whole
  // list rather than a part of it.
  while (!in.empty()) {
    std::optional<std::string> label = read_name(in);
    std::optional<std::string> key = label ? read_name(in) : std::nullopt;
    if (!key || in.empty() || in.front() != '\n') return ignore("damaged entry");
    in.remove_prefix(1);
    declared.emplace_back(std::move(*label), std::move(*key));
  }
  for (const auto& [label, key] : declared) store_->create_index(label, key);
}

Status IndexCatalog::save() {
  // In memory nothing is written, so create and drop still report only the store's answer.
  if (!directory_) return {};
  std::string text(kHeader);
  // The list comes from the store, not from the change just made, so the file always mirrors every
  // index the store holds.
  for (const auto& [label, key] : store_->indexes()) {
    append_name(text, label);
    append_name(text, key);
    text += '\n';
  }
  std::filesystem::path path = *directory_ / kFileName;
  std::filesystem::path staged = path;
  staged += ".new";
  TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<AppendFile> file, fs_->open_truncate(staged));
  TESSARN_TRY(file->append(text));
  TESSARN_TRY(file->sync());
  file.reset();
  // The old list stays in place until this rename, so a crash before it leaves the previous
  // declarations intact.
  TESSARN_TRY(fs_->rename(staged, path));
  // Syncing the directory makes the rename itself durable, not only the file's bytes.
  return fs_->sync_directory(*directory_);
}

Result<bool> IndexCatalog::create(std::string_view label, std::string_view key) {
  std::lock_guard lock(mu_);
  // The store decides whether the index is new; an existing one returns false before any file is
  // written.
  if (!store_->create_index(label, key)) return false;
  TESSARN_TRY(save());
  return true;
}

Result<bool> IndexCatalog::drop(std::string_view label, std::string_view key) {
  std::lock_guard lock(mu_);
  if (!store_->drop_index(label, key)) return false;
  TESSARN_TRY(save());
  return true;
}

}  // namespace tessarn
