/*
 * Turns verification events into single lines of a log file in the workspace. Entries are written
 * by append_verification_log, which builds the whole line in memory first; the scan summary is a
 * series of calls to it, while the other two helpers only shape text and touch no file. Logging is
 * best effort: a refused workspace, a failed open or a failed write drops the entry and the caller
 * carries on.
 */
#include "updater/verification_log.h"

#include <fcntl.h>

#include "common/base/descriptor_io.h"
#include "common/base/text.h"
#include "common/files/folder.h"
#include "updater/update_folders.h"

namespace pelmo::updater {

void append_verification_log(const UpdateFolders& folders, std::string_view text, UtcDateTime now) {
  // Only into a workspace that passed its check; into any other nothing.
  if (folders.workspace_error()) return;
  // Never waits on a FIFO planted at the name.
  auto opened = folders.workspace().open_file("client-verification.log",
                                              O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
  if (!opened) return;
  std::string line = "[" + format_rfc3339(now, "+00:00") + "] ";
  // Release versions, channels, service messages and manifest paths reach
  // the log: a line break in them must not forge a line of its own.
  line += one_log_line(trim_unicode(text));
  // Added after the text has been reduced to one line, so this is the break that ends the entry.
  line += "\r\n";
  (void)write_all(opened->get(), line);
}

std::string format_error_for_log(const AppError& error) {
  // A code made only of blanks counts as absent, so no empty brackets are printed; a code that
  // passes is printed as it is, untrimmed.
  if (error.code && !trim_unicode(*error.code).empty())
    return "[" + *error.code + "] " + error.message;
  return error.message;
}

std::string log_preview(std::string_view text, std::size_t limit) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.size() <= limit) return std::string(trimmed);
  // The text is longer than the limit here, so trimmed[cut] is a valid index: the first byte to be
  // dropped. With limit 4 and "abcé" (5 bytes), byte 4 is a continuation byte, so cut falls to 3
  // and the result is "abc...(truncated)". The marker comes on top of the limit, so the result can
  // be 14 bytes longer than it.
  std::size_t cut = limit;
  // Back up over continuation bytes so the preview ends on a whole character.
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  std::string out(trimmed.substr(0, cut));
  out += "...(truncated)";
  return out;
}

void log_hasher_summary(const UpdateFolders& folders, const QuilletOutput& result) {
  const QuilletSummary& s = result.summary;
  append_verification_log(folders,
                          "Hasher summary expected_files=" + std::to_string(s.expected_files) +
                              " healthy_files=" + std::to_string(s.healthy_files) +
                              " missing_files=" + std::to_string(s.missing_files) +
                              " modified_files=" + std::to_string(s.modified_files) +
                              " critical_mismatches=" + std::to_string(s.critical_mismatches));
  const QuilletDiagnostics& d = s.diagnostics;
  append_verification_log(
      folders, "Hasher diagnostics cache_hits=" + std::to_string(d.cache_hit_files) +
                   " cache_miss_rehashes=" + std::to_string(d.cache_miss_files) +
                   " metadata_changed_rehashes=" + std::to_string(d.metadata_changed_files) +
                   " missing_files=" + std::to_string(d.missing_files) +
                   " size_mismatch_files=" + std::to_string(d.size_mismatch_files) +
                   " blake3_mismatch_files=" + std::to_string(d.blake3_mismatch_files));
  int written = 0;
  for (const QuilletFileResult& file : result.files) {
    if (file.status == ClientFileStatus::kHealthy) continue;
    // Healthy files were skipped above and don't count. The counter is compared before it is
    // raised, so findings 1 to 8 are logged and the ninth ends the loop.
    if (written++ == 8) break;
    std::string cause = file.verification_cause
                            ? std::string(json::enum_word(*file.verification_cause))
                            : "unknown";
    append_verification_log(
        folders,
        "Hasher finding path='" + file.path +
            "' status=" + (file.status == ClientFileStatus::kModified ? "modified" : "missing") +
            " cause=" + cause + " expected_size=" + std::to_string(file.expected_size) +
            " actual_size=" + (file.actual_size ? std::to_string(*file.actual_size) : "-") +
            " used_cached_hash=" + (file.used_cached_hash ? "true" : "false"));
  }
}

}  // namespace pelmo::updater
