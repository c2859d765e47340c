// The hasher's words as they travel: every policy, verdict, cause and repair
// reason written by the hasher's own records of scan-result.json comes back
// the same from the launcher's reader of it.
#include "common/hasher/words.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/json/record.h"
#include "models/hasher_documents.h"
#include "quillet/models/scan_result.h"

namespace pelmo {
namespace {

// The cast relies on each enum being numbered from 0 without gaps, in step with its word list.
// Past the end it starts again: with four words, index 5 gives the second.
template <class E>
E nth(std::size_t i) {
  return static_cast<E>(i % json::enum_words<E>().size());
}

TEST(HasherWords, EveryWordTheHasherWritesTheLauncherReadsAsTheSame) {
  // The longest of the four lists sets the number of rounds, so every word of each list is used at
  // least once and shorter lists repeat.
  const std::size_t count = std::max(
      {json::enum_words<ClientFilePolicy>().size(), json::enum_words<ClientFileStatus>().size(),
       json::enum_words<VerificationCause>().size(), json::enum_words<RepairReason>().size()});
  quillet::QuilletOutput written;
  for (std::size_t i = 0; i < count; ++i) {
    quillet::QuilletFileResult file;
    file.path = "data/" + std::to_string(i) + ".pak";
    file.policy = nth<ClientFilePolicy>(i);
    file.status = nth<ClientFileStatus>(i);
    file.verification_cause = nth<VerificationCause>(i);
    file.actual_size = i;
    written.files.push_back(file);
    quillet::QuilletRepairAction action;
    action.path = file.path;
    // Shifted by one against the file's policy, so that a reader which mixed up the two would be
    // noticed.
    action.policy = nth<ClientFilePolicy>(i + 1);
    action.reason = nth<RepairReason>(i);
    written.repair_actions.push_back(action);
  }
  std::string text;
  ASSERT_TRUE(quillet::quillet_output_to_json(written, text));

  // This is the launcher's own `QuilletOutput`, a different type from the `quillet::QuilletOutput`
  // that was written. The JSON text is all that links them.
  auto read = json::from_text<QuilletOutput>(text);
  ASSERT_TRUE(read) << read.error();
  // The sizes have to match before the loop below may index into what was read.
  ASSERT_EQ(read->files.size(), count);
  ASSERT_EQ(read->repair_actions.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read->files[i].policy, written.files[i].policy);
    EXPECT_EQ(read->files[i].status, written.files[i].status);
    EXPECT_EQ(read->files[i].verification_cause, written.files[i].verification_cause);
    EXPECT_EQ(read->repair_actions[i].policy, written.repair_actions[i].policy);
    EXPECT_EQ(read->repair_actions[i].reason, written.repair_actions[i].reason);
  }
}

}  // namespace
}  // namespace pelmo
