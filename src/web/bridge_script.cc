/*
 * Holds the JavaScript that defines the page's bridge object, and puts the run's token into a copy
 * of it; calls then leave the page as JSON text through the web view's message handler.
 */
#include "web/bridge_script.h"

namespace pelmo::web {

// Arguments are encoded twice: {a:1} becomes JSON text first, then a string field of the outer
// JSON message. Binary arguments only set the bytes flag, so their content is not in the message.
const std::string_view kBridgeScript = R"js((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PELMO__')) {
    return;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.pelmoInvoke;
  if (!handler) {
    return;
  }
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  // Only this script knows the run's token; a frame that reaches the handler
  // directly cannot present it.
  var token = '@BRIDGE_TOKEN@';

  function invoke(name, args) {
    var message = { cmd: String(name), token: token };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message.bytes = true;
    } else if (args !== undefined && args !== null) {
      var text;
      try {
        text = stringify(args);
      } catch (error) {
        return Promise.reject(error);
      }
      if (text !== undefined) {
        message.args = text;
      }
    }
    return post(stringify(message)).then(function (reply) {
      if (reply && reply.ok === true) {
        return reply.value;
      }
      throw reply ? reply.error : 'The launcher sent no answer.';
    });
  }

  Object.defineProperty(window, '__PELMO__', {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)js";

std::string bridge_script_with_token(std::string_view token) {
  std::string script(kBridgeScript);
  constexpr std::string_view kPlaceholder = "@BRIDGE_TOKEN@";
  // The token lands unescaped inside a single-quoted JavaScript literal. The placeholder must
  // match the script's text exactly: otherwise find returns npos and replace throws
  // std::out_of_range.
  script.replace(script.find(kPlaceholder), kPlaceholder.size(), token);
  return script;
}

}  // namespace pelmo::web
