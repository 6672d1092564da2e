/*
 * Turns the engine's port requests into typed calls. Each method builds a property-list payload,
 * sends it through the one port client with the shared timeout, and checks the reply's type before
 * handing it back. Register and update carry the client's name; choices, alert answers and
 * commands are sent without waiting for a reply.
 */
#include "QarvEngineUIController.h"

QarvEngineUIController::QarvEngineUIController(const Paths& paths, std::string clientName)
    : client_(paths.runtimeFolder(), kQarvEnginePortName), clientName_(std::move(clientName)) {}

QarvEngineUIController::QarvEngineUIController(const std::string& folder, const std::string& portName,
                                               std::string clientName)
    : client_(folder, portName), clientName_(std::move(clientName)) {}

std::optional<std::string> QarvEngineUIController::registerClient() {
  auto reply = client_.sendRequest(kQarvEngineRegister, PlistValue(clientName_), true, kTimeout);
  // A missing reply and a reply that is not a string both come back as nothing, so a refusal and
  // an unexpected reply look alike.
  if (!reply || !reply->isString()) return std::nullopt;
  return reply->string();
}

std::optional<PlistDict> QarvEngineUIController::update() {
  auto reply = client_.sendRequest(kQarvEngineUpdate, PlistValue(clientName_), true, kTimeout);
  if (!reply || !reply->isDict()) return std::nullopt;
  return reply->dict();
}

PlistArray QarvEngineUIController::previewActions(std::int32_t location, std::int32_t length) {
  PlistDict window{{"location", location}, {"length", length}};
  auto reply = client_.sendRequest(kQarvEnginePreviewActions, PlistValue(window), true, kTimeout);
  // An absent or non-array reply becomes an empty array, the same as an empty window.
  return reply && reply->isArray() ? reply->array() : PlistArray{};
}

void QarvEngineUIController::changeActions(const std::map<std::int64_t, std::int16_t>& tagsByIndex) {
  // Property-list keys are strings: the real index travels as its decimal text.
  PlistDict choices;
  for (const auto& [index, tag] : tagsByIndex) choices[std::to_string(index)] = PlistDict{{"tag", tag}};
  client_.sendRequest(kQarvEngineChangeActions, PlistValue(choices), false, kTimeout);
}

void QarvEngineUIController::answerAlert(std::int64_t result, bool ignore, const std::string& uuid) {
  PlistDict answer{{"result", result}, {"ignore", ignore}};
  // The key is left out when no uuid is given, so the payload then holds only result and ignore.
  if (!uuid.empty()) answer["uuid"] = uuid;
  client_.sendRequest(kQarvEngineAlertAnswer, PlistValue(answer), false, kTimeout);
}

void QarvEngineUIController::command(QarvEngineMessage message) {
  client_.sendRequest(message, std::nullopt, false, kTimeout);
}
