#pragma once
// The error and alert numbers shared by the engine, the daemon, the agent and the command line.
// Numbers below 10000 end a run; 10000 and above concern one item. Alerts (questions and notices
// for the user) use numbers from the same space. Numbers not listed here may still travel (a
// validation error's own code, a number computed by a caller): every API takes any 32-bit value.

#include <cstdint>

using QarvErrorNumber = std::int32_t;

// First number that concerns a single item rather than the whole run.
inline constexpr QarvErrorNumber QarvFirstItemErrorNumber = 10000;

constexpr bool QarvErrorNumberIsFatal(QarvErrorNumber number) { return number < QarvFirstItemErrorNumber; }

// Errors that end a run.
inline constexpr QarvErrorNumber QarvErrorEngineCrashed = 2;
inline constexpr QarvErrorNumber QarvErrorScriptNotRunnable = 1000;
inline constexpr QarvErrorNumber QarvErrorLocationNotReachable = 2000;  // also the "connect a volume" alert
inline constexpr QarvErrorNumber QarvErrorCannotReadFolder = 2001;
inline constexpr QarvErrorNumber QarvErrorQueryFailed = 2003;
inline constexpr QarvErrorNumber QarvErrorDiskImageNotAttached = 2021;
inline constexpr QarvErrorNumber QarvErrorDiskImageNotCompressed = 2022;
inline constexpr QarvErrorNumber QarvErrorNoBootableDestination = 2031;
inline constexpr QarvErrorNumber QarvErrorNoOpticalDrive = 2060;
inline constexpr QarvErrorNumber QarvErrorOpticalMediaFailed = 2061;
inline constexpr QarvErrorNumber QarvErrorOpticalMediaNotPrepared = 2062;
inline constexpr QarvErrorNumber QarvErrorCatalogueNotWritten = 2063;
inline constexpr QarvErrorNumber QarvErrorNotEnoughSpace = 3050;
inline constexpr QarvErrorNumber QarvErrorPreparationApplicationFailed = 4000;
inline constexpr QarvErrorNumber QarvErrorPostExecutionApplicationFailed = 4001;
inline constexpr QarvErrorNumber QarvErrorBlockCopyStopped = 4002;
inline constexpr QarvErrorNumber QarvErrorStoppedByUser = 5000;

// Errors that concern one item.
inline constexpr QarvErrorNumber QarvErrorOperationFailed = 10000;
inline constexpr QarvErrorNumber QarvErrorInfectedFile = 10100;
inline constexpr QarvErrorNumber QarvErrorAttributesNotCopied = 10200;
inline constexpr QarvErrorNumber QarvErrorDatesNotReset = 10201;
inline constexpr QarvErrorNumber QarvErrorItemNotLocated = 10202;
inline constexpr QarvErrorNumber QarvErrorOwnershipNotPreserved = 10203;
inline constexpr QarvErrorNumber QarvErrorFileNotCopied = 10300;
inline constexpr QarvErrorNumber QarvErrorItemNotBurnt = 10301;
inline constexpr QarvErrorNumber QarvErrorFileNotUploaded = 10302;
inline constexpr QarvErrorNumber QarvErrorTemporaryFileUnavailable = 10310;
inline constexpr QarvErrorNumber QarvErrorHardLinkFailed = 10320;
inline constexpr QarvErrorNumber QarvErrorRemoteHardLinkUnsupported = 10321;
inline constexpr QarvErrorNumber QarvErrorLinkNotCreated = 10330;
inline constexpr QarvErrorNumber QarvErrorItemNotDeleted = 10340;
inline constexpr QarvErrorNumber QarvErrorDeletionsWithheld = 10341;
inline constexpr QarvErrorNumber QarvErrorFolderNotCreated = 10360;
inline constexpr QarvErrorNumber QarvErrorPartsNotJoined = 10370;
inline constexpr QarvErrorNumber QarvErrorItemNotMoved = 10380;
inline constexpr QarvErrorNumber QarvErrorLockNotSet = 10390;
inline constexpr QarvErrorNumber QarvErrorAliasNotResolved = 10400;
inline constexpr QarvErrorNumber QarvErrorAliasLoop = 10401;
inline constexpr QarvErrorNumber QarvErrorAliasLeadsOutside = 10402;
inline constexpr QarvErrorNumber QarvErrorSyncDatabaseNotWritten = 10500;
inline constexpr QarvErrorNumber QarvErrorCompareFailed = 12000;
inline constexpr QarvErrorNumber QarvErrorListingFailed = 12001;
inline constexpr QarvErrorNumber QarvErrorConflictUnresolved = 12002;
inline constexpr QarvErrorNumber QarvErrorExcludedByFilters = 13000;  // also: cancelled before it ran
inline constexpr QarvErrorNumber QarvErrorExcludedBySystem = 13002;
inline constexpr QarvErrorNumber QarvErrorQueryResultNotAdded = 14000;
inline constexpr QarvErrorNumber QarvErrorBlockCopyFailed = 14010;
// The same number for the fix-up that folds restored AppleDouble companions back into their items.
inline constexpr QarvErrorNumber QarvErrorResourceForksNotFixed = 14010;

// Thrown by the run itself, so they end the run although they are not below 10000.
inline constexpr QarvErrorNumber QarvErrorForeignBackupRefused = 30015;
inline constexpr QarvErrorNumber QarvErrorNoPreflightAtStopOver = 465748;

// Messages the daemon queues for the user's agent.
inline constexpr QarvErrorNumber QarvMessageBackupReminder = 20001;
inline constexpr QarvErrorNumber QarvMessageAuthorisationRequest = 20002;
inline constexpr QarvErrorNumber QarvMessageEngineBusy = 20003;
inline constexpr QarvErrorNumber QarvMessageRunFailed = 20004;
inline constexpr QarvErrorNumber QarvMessageRunHadItemErrors = 20005;

// Alerts raised by a running engine and answered through the agent.
inline constexpr QarvErrorNumber QarvAlertConnectVolume = 2000;
inline constexpr QarvErrorNumber QarvAlertOpenInterface = 20006;
inline constexpr QarvErrorNumber QarvAlertManyDeletions = 30000;
inline constexpr QarvErrorNumber QarvAlertConflict = 30001;
inline constexpr QarvErrorNumber QarvAlertInsertBlankDisc = 30002;
inline constexpr QarvErrorNumber QarvAlertInsertRestoreDisc = 30003;
inline constexpr QarvErrorNumber QarvAlertInsertLastDisc = 30004;
inline constexpr QarvErrorNumber QarvAlertConfirmStopOptical = 30006;
inline constexpr QarvErrorNumber QarvAlertDiscNotUsable = 30007;
inline constexpr QarvErrorNumber QarvAlertEraseDisc = 30008;
inline constexpr QarvErrorNumber QarvAlertPlaySound = 30012;
inline constexpr QarvErrorNumber QarvAlertConfirmStop = 30013;
inline constexpr QarvErrorNumber QarvAlertCloneOntoNonEmpty = 30014;
inline constexpr QarvErrorNumber QarvAlertForeignBackup = 30015;
inline constexpr QarvErrorNumber QarvAlertMountVolume = 30016;
inline constexpr QarvErrorNumber QarvAlertOpenItem = 30017;
