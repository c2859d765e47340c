// The development launcher installer: GET /downloads/launcher-installer.
//
// The development signer's seed lives here (and only here); the launcher's
// development and test builds trust its public key (src/updater/
// launcher_update.cc), a release build never does.
#include <array>
#include <cstdint>

#include "dev_service_state.h"
#include "platform/trust_verification.h"

namespace pelmo::dev {
namespace {

using Mode = DevSecurityService::InstallerMode;

// The parameter type admits just a literal of 64 characters plus its terminating null, so a seed
// of any other length does not compile. The digits must be lower case: an upper-case A would count
// as -22.
constexpr std::array<std::uint8_t, 32> seed(const char (&hex)[65]) {
  std::array<std::uint8_t, 32> out{};
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  // Two digits make one byte, the high one first: "7f" gives 7 * 16 + 15 = 127.
  for (std::size_t i = 0; i < 32; ++i)
    out[i] = static_cast<std::uint8_t>(v(hex[2 * i]) * 16 + v(hex[2 * i + 1]));
  return out;
}

constexpr auto kDevelopmentSignerSeed =
    seed("8896fa4e9702dc3228c7b5ab8b99d98b37fec582507908578eed8385f81e53db");
// A signer the launcher does not trust.
constexpr auto kOtherSignerSeed =
    seed("fc9ea91f8fd6fa54c9be7f5f45a61b7ab842c72fae252e1637b9c201c269da49");

// The route, the redirects' Location and installer_url() share this path, so a change here moves
// them together.
constexpr std::string_view kPath = "/downloads/launcher-installer";

// Waits for the launcher that started it to end (a zombie counts), at most
// 30 s, so that what it records shows the launcher gone.
std::string script(const std::string& record_path) {
  // The wait makes at most 300 rounds of 0.1 s, and n still below 300 afterwards tells that the
  // launcher ended in time. The record is written beside its final name and then moved, so a
  // reader polling for it finds it whole. An empty record path writes nothing.
  return "#!/bin/sh\n"
         "# Development stand-in for the launcher installer.\n"
         "record='" +
         record_path +
         "'\n"
         "sleep 0.2\n"
         "parent=$PPID\n"
         "n=0\n"
         "while [ $n -lt 300 ] && [ -r /proc/$parent/stat ] && "
         "[ \"$(cut -d' ' -f3 /proc/$parent/stat 2>/dev/null)\" != Z ]; do sleep 0.1; n=$((n+1)); "
         "done\n"
         "if [ -n \"$record\" ]; then\n"
         "  {\n"
         "    echo \"argc=$#\"\n"
         "    for a in \"$@\"; do echo \"arg=$a\"; done\n"
         "    echo \"cwd=$(pwd -P)\"\n"
         "    echo \"pid=$$\"\n"
         "    echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
         "    echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
         "    if [ $n -lt 300 ]; then echo launcher=ended; else echo launcher=running; fi\n"
         "  } > \"$record.tmp\" && mv \"$record.tmp\" \"$record\"\n"
         "fi\n"
         "exit 0\n";
}

// The trailer follows the script's "exit 0", so the shell ends before it would read it. The
// signature covers the script alone, record path included, and is made anew for each request.
std::string installer_bytes(Mode mode, const std::string& record_path) {
  std::string content = script(record_path);
  switch (mode) {
    case Mode::kUnsigned:
      return content;
    case Mode::kOtherSigner:
      return content + platform::installer_signature_trailer(content, kOtherSignerSeed);
    case Mode::kChangedByte: {
      std::string signed_content =
          content + platform::installer_signature_trailer(content, kDevelopmentSignerSeed);
      // Changed after signing, so the signature no longer fits. The letter stands in a shell
      // comment ahead of the record path: the script still runs the same, and the length is
      // unchanged.
      signed_content[content.find("stand-in")] = 'S';
      return signed_content;
    }
    // The modes that differ in how the bytes travel, not in the bytes, come here: kSigned,
    // kNoContentLength, kStall and kResetMidBody.
    default:
      return content + platform::installer_signature_trailer(content, kDevelopmentSignerSeed);
  }
}

}  // namespace

// The port is the one start() stored, so the service must have been started first.
std::string installer_url(const DevSecurityService::State& s) {
  return "http://127.0.0.1:" + std::to_string(s.port) + std::string(kPath);
}

void install_selfupdate_routes(DevSecurityService::State& s) {
  s.on("GET", std::string(kPath), [&s](const httplib::Request& req, httplib::Response& res) {
    Mode mode;
    std::string record_path;
    int redirects = 0;
    std::chrono::milliseconds pace;
    {
      // The settings are copied together, so one download sees one set of them. The lock must be
      // gone before the reply is played, as State::pause() takes it again.
      std::lock_guard lock(s.mu);
      pace = s.installer_pause;
      mode = s.installer_mode;
      record_path = s.installer_record_path;
      redirects = s.installer_redirects;
    }
    // The query carries the count of redirects followed. With redirects = 2 the client goes from
    // the plain path to hop=1, then hop=2, and is served there. This comes before the 404, so a
    // missing installer can be redirected to as well.
    int hop = req.has_param("hop") ? std::stoi(req.get_param_value("hop")) : 0;
    if (hop < redirects) {
      res.status = 302;
      res.set_header("Location", std::string(kPath) + "?hop=" + std::to_string(hop + 1));
      return;
    }
    if (mode == Mode::kNotFound) {
      reply_json(res, 404, envelope("DEV_NOT_FOUND", "No installer is published."));
      return;
    }
    std::string bytes = installer_bytes(mode, record_path);
    const std::pair<std::string, std::string> type{"Content-Type", "application/octet-stream"};
    if (mode == Mode::kNoContentLength) {
      // Paced like the signed one, so that the download is seen under way.
      auto body = std::make_shared<std::string>(std::move(bytes));
      std::size_t half = body->size() / 2;
      // The provider is called again from the offset reached. For 1001 bytes it sends 500, pauses,
      // sends 501 and then ends the body at offset 1001. The bytes are shared with the closure
      // because it runs after this handler has returned.
      res.set_chunked_content_provider(
          "application/octet-stream",
          [&s, body, half, pace](std::size_t offset, httplib::DataSink& sink) {
            if (offset == half) s.pause(pace);
            if (offset < half) {
              sink.write(body->data() + offset, half - offset);
            } else if (offset < body->size()) {
              sink.write(body->data() + offset, body->size() - offset);
            } else {
              sink.done();
            }
            return true;
          });
      return;
    }
    ScriptedReply r = reply(200, bytes, {type});
    std::size_t half = bytes.size() / 2;
    // The remaining modes set neither a stall nor a reset, so play() sends their body in one go.
    // Even the ten minutes end early when the service stops.
    if (mode == Mode::kStall) {
      r.stall_after_bytes = half;
      r.stall_for = std::chrono::minutes(10);
    } else if (mode == Mode::kResetMidBody) {
      r.reset_after_bytes = half;
    } else if (mode == Mode::kSigned) {
      r.stall_after_bytes = half;
      r.stall_for = pace;
    }
    s.play(r, req, res);
  });
}

void DevSecurityService::set_launcher_installer(InstallerMode mode, std::string record_path,
                                                int redirects) {
  std::lock_guard lock(state_->mu);
  state_->installer_mode = mode;
  state_->installer_record_path = std::move(record_path);
  state_->installer_redirects = redirects;
}

// Kept apart from the mode: set_launcher_installer() leaves it as it is, and only kSigned and
// kNoContentLength use it.
void DevSecurityService::set_launcher_installer_pause(std::chrono::milliseconds pause) {
  std::lock_guard lock(state_->mu);
  state_->installer_pause = pause;
}

std::string DevSecurityService::launcher_installer_url() const { return installer_url(*state_); }

}  // namespace pelmo::dev
