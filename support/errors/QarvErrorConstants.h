#pragma once
// Error domains and information-dictionary keys that errors carry between the programs.
// Plain constants: safe from any thread, before main and after.

// Domain of an underlying error whose code is an operating-system status.
inline constexpr char QarvNSOSStatusErrorDomain[] = "NSOSStatusErrorDomain";
// Domain of an underlying error whose code is an errno value.
inline constexpr char QarvNSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";
// Domain of a stream error that belongs to neither of the two above.
inline constexpr char QarvStreamErrorCustomDomain[] = "CFStreamErrorCustomStatus";
// Domain of the FTP and SFTP back-end; the code is the transfer library's result code.
inline constexpr char QarvFTPEngineErrorDomain[] = "com.quarnel.stovane.ftpengine";

// Absolute URL string of the item the error is about.
inline constexpr char QarvErrorFailingURLStringKey[] = "NSErrorFailingURLStringKey";
// The underlying operating-system error, as the property-list form of a QarvOSError.
inline constexpr char QarvUnderlyingErrorKey[] = "NSUnderlyingError";
// The FTP or SFTP server's reply text.
inline constexpr char QarvFTPResultKey[] = "FTP Result";
// In an alert's information: what the run does when nobody answers, for an alert whose time-out
// does not pick its first button.
inline constexpr char QarvAlertUnansweredOutcomeKey[] = "unansweredOutcome";

// The "$class" tags of the two error types' property-list forms.
inline constexpr char QarvErrorClassName[] = "QarvError";
inline constexpr char QarvOSErrorClassName[] = "QarvOSError";
