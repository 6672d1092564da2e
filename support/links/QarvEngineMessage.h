/*
 * Packs four characters into one 32-bit request number at compile time, first character in the top
 * byte, so the engine's messenger and its clients share the same values. The static_assert pins
 * two of the results, so any change to the packing fails the build.
 */
#pragma once
// The requests an engine's port "com.quarnel.Stovane.engine.\"Engine\"" answers: four-character
// codes read as big-endian 32-bit numbers. Shared by the engine's messenger and its clients.

#include <cstdint>

inline constexpr const char* kQarvEnginePortName = "com.quarnel.Stovane.engine.\"Engine\"";

constexpr std::int32_t QarvFourCharCode(const char (&code)[5]) {
  // Each byte passes through unsigned char first, so a character above 0x7F cannot sign-extend
  // into the upper bits; "regi" packs 0x72, 0x65, 0x67 and 0x69 into 0x72656769.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

enum QarvEngineMessage : std::int32_t {
  kQarvEngineRegister = QarvFourCharCode("regi"),
  kQarvEngineUpdate = QarvFourCharCode("UPDT"),
  kQarvEnginePreviewActions = QarvFourCharCode("Pact"),
  kQarvEngineChangeActions = QarvFourCharCode("chPa"),
  kQarvEngineAlertAnswer = QarvFourCharCode("ALRT"),
  kQarvEnginePause = QarvFourCharCode("PAUS"),
  kQarvEngineResume = QarvFourCharCode("RESU"),
  kQarvEngineSkip = QarvFourCharCode("SKIP"),
  kQarvEngineStop = QarvFourCharCode("STOP"),
  kQarvEngineStopNow = QarvFourCharCode("STPN"),
};

static_assert(kQarvEngineRegister == 0x72656769 && kQarvEngineStopNow == 0x5354504E);
