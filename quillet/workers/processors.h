// How many processors the hasher may use, and names for its threads.
#pragma once

#include <optional>
#include <string_view>

namespace pelmo::quillet {

// The number of processors in this process's affinity mask, or none when the
// system cannot tell.
std::optional<unsigned> available_processors();

// Tests pin the count (1, 2, unknown ...) here; nullptr restores the system's.
using ProcessorCountSource = std::optional<unsigned> (*)();
void set_processor_count_source(ProcessorCountSource source);

// Names the calling thread; Linux keeps at most 15 bytes, so longer names are
// cut there rather than refused.
void name_current_thread(std::string_view name);

}  // namespace pelmo::quillet
