// Which file on disk a client path names.
//
// On a disk that tells letter case apart, one folder may hold names that
// differ only in ASCII letter case (twins, as a copy from another system
// leaves them: bin64/RUVO.bin beside bin64/RUVo.bin). Every step that judges,
// places, records or starts a client file picks among them by the one rule
// here, so that all of them mean the same file; the launcher and the client
// file hasher both use it:
//
//   piece by piece, the entry of exactly the piece's spelling when there is
//   one, else the lowest in byte order of the entries whose names equal the
//   piece regardless of ASCII letter case, else (nothing matches) the piece
//   itself, which is the name a new entry gets.
//
// The folder inventories list each file under the key form of its path,
// which twins share. Below a key where twins meet, the file a path names
// depends on the path's own spelling, so the inventory answers for such a
// path from the disk, by the rule, and for every other from its listing.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/base/expected.h"
#include "common/base/unique_fd.h"
#include "common/files/replace_file.h"

namespace pelmo::files {

// The name in the folder open at `dir_fd` that `wanted` names, by the rule.
std::string entry_name_at(int dir_fd, std::string_view wanted);

// The folder reached through `pieces` below the folder open at `dir_fd`,
// each piece named by the rule. With Links::kRefuse no link is entered (ELOOP,
// whatever else the system says of it) and, with `create`, missing pieces are
// made; with Links::kFollow a link to a folder is entered, as a path would
// be. `disk`, when given, receives the pieces as they lie on disk. The error
// number otherwise (ENOTDIR for a file in the way).
Expected<UniqueFd, int> descend_at(int dir_fd, const std::vector<std::string>& pieces, bool create,
                                   Links links, std::vector<std::string>* disk = nullptr);

// Where the file that `relative` names lies: the folder that holds it and its
// name there, by the rule, and its path below `root_fd` as it lies on disk.
// `relative` is a path of plain pieces joined with '/' (as
// files::client_relative_path gives it).
struct ClientFileSpot {
  UniqueFd folder;
  std::string name;
  std::string relative;
};
Expected<ClientFileSpot, int> locate_client_file_at(int root_fd, std::string_view relative,
                                                    bool create, Links links = Links::kRefuse);

// The regular file that `relative` names below `root_fd`: its status (a link
// not followed) and its path as it lies on disk; none when that is no
// regular file.
struct FoundFile {
  struct stat status;
  std::string relative;
};
std::optional<FoundFile> find_regular_file_at(int root_fd, std::string_view relative);

// The listing of a client folder's files by the key forms of their paths, as
// both inventories take it: `Entry` is each one's record, with its
// `disk_path` (its path below the folder as it lies on disk).
template <class Entry>
struct ClientFileIndex {
  // One file per key: for a key that twins share, the one whose path is
  // lowest in byte order; the others are in twin_files.
  std::map<std::string, Entry, std::less<>> files;
  std::vector<std::pair<std::string, Entry>> twin_files;  // by key, then path
  // The folder listed, for the look-ups below twins.
  std::shared_ptr<const UniqueFd> root;

  // While listing: a regular file, and an entry of any other kind (a folder,
  // a link, a FIFO ...), each under its key form.
  void add_file(std::string key, Entry entry);
  void add_other(std::string key) { others_.push_back(std::move(key)); }
  // Once the whole folder is listed.
  void finish();

  // Whether twins meet at `key` or at one of its folders.
  bool below_twins(std::string_view key) const;

  // The record of the regular file that `relative` names (its key form
  // `key`), or null when that is no regular file: the listing's own, or, below
  // twins, one that `from_stat(st, disk_path)` makes in `found` of the file on
  // disk.
  template <class FromStat>
  const Entry* find(std::string_view key, std::string_view relative, FromStat from_stat,
                    std::optional<Entry>& found) const;

 private:
  std::set<std::string, std::less<>> twins_;
  std::vector<std::string> others_;
};

// ---- Implementation ----

template <class Entry>
void ClientFileIndex<Entry>::add_file(std::string key, Entry entry) {
  auto at = files.lower_bound(key);
  if (at == files.end() || at->first != key) {
    files.emplace_hint(at, std::move(key), std::move(entry));
    return;
  }
  twins_.insert(key);
  if (entry.disk_path < at->second.disk_path) std::swap(at->second, entry);
  twin_files.emplace_back(std::move(key), std::move(entry));
}

template <class Entry>
void ClientFileIndex<Entry>::finish() {
  std::sort(others_.begin(), others_.end());
  for (std::size_t i = 0; i < others_.size(); ++i) {
    if ((i + 1 < others_.size() && others_[i + 1] == others_[i]) || files.contains(others_[i])) {
      twins_.insert(others_[i]);
    }
  }
  std::vector<std::string>().swap(others_);
  std::sort(twin_files.begin(), twin_files.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.disk_path < b.second.disk_path;
  });
}

template <class Entry>
bool ClientFileIndex<Entry>::below_twins(std::string_view key) const {
  if (twins_.empty()) return false;
  for (std::size_t end = key.find('/');; end = key.find('/', end + 1)) {
    if (twins_.contains(key.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
  }
}

template <class Entry>
template <class FromStat>
const Entry* ClientFileIndex<Entry>::find(std::string_view key, std::string_view relative,
                                          FromStat from_stat, std::optional<Entry>& found) const {
  if (!below_twins(key)) {
    auto at = files.find(key);
    return at == files.end() ? nullptr : &at->second;
  }
  if (!root) return nullptr;
  auto on_disk = find_regular_file_at(root->get(), relative);
  if (!on_disk) return nullptr;
  found = from_stat(on_disk->status, std::move(on_disk->relative));
  return &*found;
}

}  // namespace pelmo::files
