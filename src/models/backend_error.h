// The security service's error reply, sent with any status outside 200-299:
// {"error":{"code":"…","message":"…"}}. Only read, never written.
#pragma once

#include <string>

#include "common/json/record.h"

namespace pelmo {

struct BackendErrorBody {
  std::string code;
  std::string message;
};
PELMO_RECORD(BackendErrorBody, json::field("code", &Self::code),
             json::field("message", &Self::message))

struct BackendErrorEnvelope {
  BackendErrorBody error;
};
PELMO_RECORD(BackendErrorEnvelope, json::field("error", &Self::error))

}  // namespace pelmo
