// Where the game's program lies in its folder: the one name the launch
// starts, placing gives a program's mode and the final checks judge.
#pragma once

#include <string>
#include <string_view>

namespace pelmo {

enum class ClientArchitecture { kX86, kX64 };

// "x86" or "32" (trimmed, any ASCII case) select x86; anything else x64.
ClientArchitecture normalize_client_architecture(std::string_view text);

// bin32\RUVO.bin or bin64\RUVO.bin, relative to the game folder.
std::string_view relative_executable_path(ClientArchitecture architecture);
// The same with "/" (bin64/RUVO.bin), as paths below a folder are written.
std::string program_relative_path(ClientArchitecture architecture);
// Its key form (bin64/ruvo.bin), under which a manifest lists the program.
std::string program_key(ClientArchitecture architecture);
// The program's path inside the game folder: the relative path with "/", its
// pieces named as they lie on disk by the rule that placing follows (the
// spelling itself when there is such an entry, else the lowest in byte order
// of the names that equal it regardless of ASCII letter case).
std::string program_inside(std::string_view folder, ClientArchitecture architecture);
// Whether the checked relative path of a file below the game folder names
// the program of either architecture: its key form is that of
// bin64/RUVO.bin or bin32/RUVO.bin. Told from the text alone, so twins of
// the program's path (bin64/RUVO.bin beside Bin64/RUVO.bin) both count.
bool is_game_program_path(std::string_view relative);

}  // namespace pelmo
