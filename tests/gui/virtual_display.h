// An X server of the test's own (Xvfb on a display number it picks itself,
// so parallel tests never race for one), used as DISPLAY for the process.
#pragma once

#include <string>

namespace pelmo::test {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb and sets DISPLAY (and GDK_BACKEND=x11); false with a reason
  // when Xvfb is missing or did not come up.
  bool start(std::string* error);
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

// Gives this process (and what it starts) a runtime folder of its own, so
// that launchers started by programs running side by side never meet at one
// pipe socket; the folder, or "" when it could not be made. The caller
// removes it.
std::string use_own_runtime_dir();

// The test program's main: every test runs with DISPLAY on a virtual display
// of its own.
int run_all_tests_on_virtual_display(int argc, char** argv);

// Whether `program` is found on PATH.
bool program_on_path(const std::string& program);

}  // namespace pelmo::test
