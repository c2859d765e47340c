/*
 * Carries one scan from the arguments to the exit code. hasher_main parses them, ties the process
 * to its launcher, locks a handed workspace and prints any error; run_hasher reads and checks the
 * manifest, loads the cache, starts the progress reporter and cache writer, scans, saves the cache
 * and writes the result. Errors travel up as text, and the two background helpers are stopped
 * before the final cache is saved.
 */
#include "quillet/run.h"

#include <cerrno>
#include <cstdio>

#include "common/base/error_text.h"
#include "quillet/cache/cache_writer.h"
#include "quillet/cache/hash_cache.h"
#include "quillet/filesystem/client_file.h"
#include "quillet/filesystem/client_paths.h"
#include "quillet/filesystem/run_files.h"
#include "quillet/launcher_ties.h"
#include "quillet/models/manifest.h"
#include "quillet/progress/progress.h"
#include "quillet/scan/scan.h"

namespace pelmo::quillet {

namespace {

// Writes and flushes the whole text; the system's error text when that
// fails (a full disk behind a redirect).
Expected<Unit, std::string> write_out(std::FILE* stream, const std::string& text) {
  // Cleared so that an older error is not reported for this write; EIO is used when the failed
  // call sets none.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0) {
    return Unit{};
  }
  return unexpected(error_text(errno != 0 ? errno : EIO));
}

}  // namespace

Expected<Unit, std::string> run_hasher(const HasherOptions& options, const HandedFolders& handed) {
  const RunFiles& files = handed.run_files;
  const std::string& manifest_path = options.manifest_path;
  auto text = files.read_text_file(manifest_path);
  if (!text) return unexpected("Failed to read manifest '" + manifest_path + "': " + text.error());
  auto manifest = update_manifest_document_from_json(*text);
  if (!manifest) {
    return unexpected("Failed to parse manifest '" + manifest_path + "': " + manifest.error());
  }
  // The swap gives the buffer up at once, where clear() would keep its capacity.
  std::string().swap(*text);  // the parsed manifest is all that is needed now
  PELMO_TRY(validate_manifest(*manifest));
  PELMO_TRY(check_kept_files_named_once(*manifest));

  // A handed game folder is named as the launcher names it; one given by
  // hand, by its canonical path.
  const std::string root_path =
      handed.client ? options.client_dir : canonical_client_dir(options.client_dir);
  const std::string client_root = display_text(root_path);
  auto cache = load_hash_cache(options.cache_path, client_root, files);
  PELMO_TRY(cache);

  auto progress = ProgressReporter::start(options.progress_path, files);
  std::string signature_key = manifest_signature_key(*manifest);
  std::optional<std::string> fingerprint;
  // The stored fingerprint is passed on only when the cache carries this manifest's signature key;
  // otherwise the writer starts without one.
  if (cache->manifest_signature == signature_key) fingerprint = cache->inventory_fingerprint;
  // Has to come before the scan, which is given the cache by std::move.
  auto writer = IncrementalCacheWriter::start(options.cache_path, client_root, signature_key,
                                              cache->entries, std::move(fingerprint), files);

  // Owns the root descriptor until the function returns. Stays empty when the folder was handed
  // over, as that descriptor is borrowed from `handed`.
  std::optional<UniqueFd> opened;
  if (!handed.client) {
    auto root = open_client_root(root_path);
    if (!root) {
      writer->stop();
      progress->stop();
      return unexpected("Failed to enumerate '" + client_root + "': " + root.error());
    }
    opened = std::move(root).value();
  }
  // opened->get() is reached just when no folder was handed over, and the block above has then
  // filled `opened` or returned.
  const int root_fd = handed.client ? handed.client->fd() : opened->get();
  auto scanned = scan_client(root_fd, client_root, *manifest, std::move(*cache), *progress, *writer,
                             handed.ownership);
  // Both are stopped before the scan's error is looked at, so a failed scan also leaves a final
  // progress snapshot. The writer has to be finished before save_hash_cache, which is given the
  // same cache path.
  writer->stop();
  progress->stop();
  PELMO_TRY(scanned);

  // A cache that cannot be saved ends the run here, before the result is written.
  if (options.cache_path) {
    if (auto saved = save_hash_cache(*options.cache_path, scanned->cache, files); !saved)
      return saved;
  }

  std::string encoded;
  encoded.reserve(128);
  if (auto ok = quillet_output_to_json(scanned->output, encoded); !ok) {
    return unexpected("Failed to encode scan output: " + ok.error());
  }
  if (options.output_path) {
    if (auto written = files.write_whole_file(*options.output_path, encoded); !written) {
      return unexpected("Failed to write scan output to '" + *options.output_path +
                        "': " + written.error());
    }
  } else {
    // Only standard output gets the closing newline; a result file holds the bare document.
    encoded += '\n';
    if (auto written = write_out(stdout, encoded); !written) {
      return unexpected("Failed to write scan output to standard output: " + written.error());
    }
  }
  return Unit{};
}

int hasher_main(const std::vector<std::string>& args) {
  CommandLine parsed = parse_command_line(args);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    (void)write_out(stdout, usage_text() + "\n");
    return 0;
  }
  // Wrong arguments give exit code 2, like the invalid UTF-8 case in main; later failures give 1.
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    (void)write_out(stderr, error->message + "\n");
    return 2;
  }
  const HasherOptions& options = std::get<HasherOptions>(parsed);
  // The launcher's end is watched first: a run that waits for the
  // workspace below still ends with its launcher.
  if (auto watched = watch_launcher(); !watched) {
    (void)write_out(stderr, watched.error() + "\n");
    return 1;
  }
  auto handed = take_handed_folders(options.client_dir);
  if (!handed) {
    (void)write_out(stderr, handed.error() + "\n");
    return 1;
  }
  // Taken before run_hasher starts, so its reads and writes of manifest, cache, progress and
  // result happen under the lock. Without a handed workspace there is no lock.
  if (const auto& workspace = handed->run_files.workspace()) {
    if (auto held = hold_workspace(workspace->fd(), workspace->path()); !held) {
      (void)write_out(stderr, held.error() + "\n");
      return 1;
    }
  }
  // `handed` has to outlive this call: the progress thread and the cache writer are given a
  // reference to its run_files.
  auto ran = run_hasher(options, *handed);
  if (!ran) {
    (void)write_out(stderr, ran.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace pelmo::quillet
