// Accounts and sign-in: the seeded demo account and the five /auth/ endpoints,
// plus the /health and /public-status probes.
#include <nlohmann/json.hpp>

#include "common/json/record.h"
#include "dev_service_state.h"
#include "models/account.h"
#include "models/runtime_status.h"

namespace pelmo::dev {
namespace {

// The record sent to a client is filled field by field and leaves the password out.
RemoteAuthAccountOutput account_output(const Account& a) {
  RemoteAuthAccountOutput out;
  out.uid = a.uid;
  out.username = a.username;
  out.email = a.email;
  out.donate_coin = a.donate_coin;
  out.blocked = a.blocked;
  return out;
}

// Login, register and forgot-password work without a session; the lines after them require one.
// The order therefore decides the reply: an unknown path under /auth/ gets 401 without a valid
// session and 404 with one.
void route_auth(DevSecurityService::State& s, const httplib::Request& req, httplib::Response& res) {
  // With exceptions turned off, a malformed body parses to a discarded value, which is not an
  // object and so shares the 400 below.
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    return reply_json(res, 400,
                      envelope("DEV_BAD_REQUEST", "The request body is not a JSON object."));
  }
  // A missing member or one of another type reads as an empty string. The contains test comes
  // first because operator[] on a non-const object would insert the key.
  auto text = [&](const char* k) {
    return body.contains(k) && body[k].is_string() ? body[k].get<std::string>() : std::string();
  };
  // Held until the reply is built, since the iterators and the Account pointer below point into
  // the shared maps.
  std::lock_guard lock(s.mu);
  if (req.path == "/auth/login") {
    auto it = s.accounts.find(text("username"));
    // An unknown name and a wrong password share one reply, so the caller cannot tell which it
    // was.
    if (it == s.accounts.end() || it->second.password != text("password")) {
      return reply_json(
          res, 401,
          envelope("AUTH_INVALID_CREDENTIALS", "The user name or password is not correct."));
    }
    std::string token = random_token();
    // The token maps to the user name, not to the account. Earlier tokens stay valid, so one
    // account can have several sessions.
    s.tokens[token] = it->first;
    RemoteAuthLoginOutput out;
    out.success = true;
    out.message = "Signed in.";
    out.auth_token = token;
    out.account = account_output(it->second);
    return reply_json(res, 200, json::to_json(out));
  }
  if (req.path == "/auth/register") {
    std::string name = text("username");
    if (s.accounts.count(name)) {
      // A taken name is a normal outcome: status 200 with success false and no uid.
      RemoteAuthRegisterOutput out{false, "This user name is already taken.", std::nullopt};
      return reply_json(res, 200, json::to_json(out));
    }
    // The uid is drawn only after the duplicate check, so a refused registration uses none up. No
    // token is issued here; the client still has to sign in.
    Account a{s.next_uid++, name, text("email"), text("password"), 0, true};
    s.accounts[name] = a;
    RemoteAuthRegisterOutput out{true, "Account created.", a.uid};
    return reply_json(res, 200, json::to_json(out));
  }
  if (req.path == "/auth/forgot-password") {
    RemoteAuthMessageOutput out{true, "If the address is known, a reset link is on its way."};
    return reply_json(res, 200, json::to_json(out));
  }
  Account* account = s.account_for(text("authToken"), text("accountUsername"));
  if (!account) {
    return reply_json(res, 401,
                      envelope("AUTH_SESSION_INVALID", "The sign-in is no longer valid."));
  }
  if (req.path == "/auth/account-activation-flag") {
    // Without a boolean "blocked" the flag stays as it was, and the reply reports its current
    // value.
    if (body.contains("blocked") && body["blocked"].is_boolean())
      account->blocked = body["blocked"].get<bool>();
    RemoteAuthAccountActivationFlagOutput out{true, account->blocked, "Account access updated."};
    return reply_json(res, 200, json::to_json(out));
  }
  if (req.path == "/auth/verify-token") {
    RemoteAuthVerifyTokenOutput out{true, "The sign-in is valid.", account->username,
                                    account->blocked};
    return reply_json(res, 200, json::to_json(out));
  }
  reply_json(res, 404, envelope("DEV_NOT_FOUND", "The development service has no such endpoint."));
}

}  // namespace

// The caller must hold mu: nothing is locked here, and the pointer leads into the accounts map. A
// token presented with another user's name counts as no session.
Account* DevSecurityService::State::account_for(const std::string& token,
                                                const std::string& username) {
  auto t = tokens.find(token);
  if (t == tokens.end() || t->second != username) return nullptr;
  auto a = accounts.find(t->second);
  return a == accounts.end() ? nullptr : &a->second;
}

// The accounts are written without the lock, so this must run before requests are served. The
// handlers keep a reference to the state, which has to outlive them.
void install_auth_routes(DevSecurityService::State& s) {
  s.accounts["demo"] =
      Account{s.next_uid++, "demo", "demo@pelmo-ruvo.invalid", "demo-password", 1250, false};
  // seed() in dev_content.cc lists this name among the content administrators; the demo account is
  // not listed.
  s.accounts["admin"] =
      Account{s.next_uid++, "admin", "admin@pelmo-ruvo.invalid", "admin-password", 0, false};

  s.on("GET", "/health", [&s](const httplib::Request&, httplib::Response& res) {
    std::int64_t skew;
    {
      std::lock_guard lock(s.mu);
      skew = s.clock_skew.count();
    }
    // The skew is in milliseconds: -60000 reports a clock one minute slow.
    HealthResponse h{"ok", "pelmo-dev-security-service",
                     UtcDateTime::from_unix_millis(UtcDateTime::now().unix_millis() + skew)};
    reply_json(res, 200, json::to_json(h));
  });
  s.on("GET", "/public-status", [](const httplib::Request&, httplib::Response& res) {
    PublicServerStatusOutput st;
    st.is_online = true;
    st.status = "online";
    st.veyth_players = 412;
    st.ombrathi_players = 389;
    st.online_players = 801;
    st.total_connected_players = 801;
    st.max_players = 2000;
    // Taken from the real clock; the skew applied in /health does not reach this reply.
    st.refreshed_at = UtcDateTime::now();
    st.version = "1.0.0";
    reply_json(res, 200, json::to_json(st));
  });
  s.on_prefix("POST", "/auth/", [&s](const httplib::Request& req, httplib::Response& res) {
    route_auth(s, req, res);
  });
}

}  // namespace pelmo::dev
