/*
 * Holds one constant table of texts for each error, message and alert number, and finds an entry
 * by binary search on its number. Detail lists and button pairs are shared constant arrays:
 * entries point at the detail lists through spans and copy the button pairs. The table must stay
 * in increasing number order with no repeated number, and two static_asserts check both rules at
 * compile time. QarvError reads the table through find to build its description, reason lines,
 * suggestion, buttons and ignorable flag.
 */
#include "QarvErrorCatalog.h"

#include <algorithm>

namespace {

using Kind = QarvErrorDetailKind;

// Shared by the attach and the compress disk-image errors, so the tool's log shows under either
// one.
constexpr QarvErrorDetail kDiskImageLog[] = {{"Disk image tool log", "logs", Kind::Text}};
// Only the bootable-destination entry lists it. For other numbers,
// QarvError::localizedFailureReason adds a thrower's "reason" string on its own.
constexpr QarvErrorDetail kReason[] = {{"Reason", "reason", Kind::Text}};
// Listing "reason" here lets QarvError mark it as shown once it is formatted, so an unreachable
// location does not get a second Reason line.
constexpr QarvErrorDetail kLocationReason[] = {{"Location", "location", Kind::Text}, {"Reason", "reason", Kind::Text}};
// Free space on both sides, then the sizes to copy and delete on each side. Dotted keys such as
// "preflightResult.sizeRight" are looked up as whole strings by QarvError::infoValue, so the
// thrower must store them under exactly that flat key.
constexpr QarvErrorDetail kSpace[] = {
    {"Free on the destination", "availableSizeOnDest", Kind::Bytes},
    {"Free on the source", "availableSizeOnSrc", Kind::Bytes},
    {"To copy to the destination", "preflightResult.sizeRight", Kind::Bytes},
    {"To delete on the destination", "preflightResult.sizeToDeleteRight", Kind::Bytes},
    {"To copy to the source", "preflightResult.sizeLeft", Kind::Bytes},
    {"To delete on the source", "preflightResult.sizeToDeleteLeft", Kind::Bytes},
};
// Shared by the preparation and the post-execution program errors; both read ApplicationPath.
constexpr QarvErrorDetail kApplication[] = {{"Application", "ApplicationPath", Kind::Text}};
// Used by the antivirus entry; the blocked file is shown with the URL kind.
constexpr QarvErrorDetail kInfectedFile[] = {{"File", "infectedFileUrl", Kind::URL}};
// Used by the backup reminder, with the value shown with the date kind.
constexpr QarvErrorDetail kLastBackup[] = {{"Last backup", "lastBackup", Kind::Date}};
// Used by the many-deletions alert: one count per side, and percentageDisplay shown as a
// percentage.
constexpr QarvErrorDetail kDeletions[] = {
    {"Items to delete on the destination", "deletedRight", Kind::Count},
    {"Items to delete on the source", "deletedLeft", Kind::Count},
    {"Share of the scanned items", "percentageDisplay", Kind::Percent},
};
// Reads the same deletedRight and deletedLeft keys as kDeletions, under labels for withheld
// deletions, and is used by QarvErrorDeletionsWithheld.
constexpr QarvErrorDetail kWithheld[] = {
    {"Deletions withheld on the destination", "deletedRight", Kind::Count},
    {"Deletions withheld on the source", "deletedLeft", Kind::Count},
};
// Used by the conflict alert, which shows both versions as URLs.
constexpr QarvErrorDetail kConflict[] = {
    {"Source", "source", Kind::URL},
    {"Destination", "destination", Kind::URL},
};
// Used by the restore-disc alert: the disc's name as text, its number as a count and its creation
// date as a date.
constexpr QarvErrorDetail kRestoreDisc[] = {
    {"Disc", "QarvMediaName", Kind::Text},
    {"Disc number", "QarvMediaNumber", Kind::Count},
    {"Written on", "QarvMediaCreationDate", Kind::Date},
};
// Used by the last-disc alert, which names the script.
constexpr QarvErrorDetail kScriptName[] = {{"Script", "scriptName", Kind::Text}};
// Used by the clone-onto-non-empty alert, which shows the destination.
constexpr QarvErrorDetail kDestination[] = {{"Destination", "destURL", Kind::URL}};
// Used by the open-item alert, which shows the item being opened.
constexpr QarvErrorDetail kItem[] = {{"Item", "itemURL", Kind::URL}};

// Both slots are nullptr, so localizedRecoveryOptions returns no titles for every entry that uses
// this pair.
constexpr std::array<const char*, 2> kNoButtons{nullptr, nullptr};
// Continue answers 0 and Stop answers 1. Used by the many-deletions, last-disc, stop-optical and
// clone-onto-non-empty alerts.
constexpr std::array<const char*, 2> kContinueStop{"Continue", "Stop"};
// The reverse order: Stop answers 0. Used by the confirm-stop and foreign-backup alerts, so code
// reading an answer must know which pair its number uses.
constexpr std::array<const char*, 2> kStopContinue{"Stop", "Continue"};

// Each entry holds, in order: the number, the description, the suggestion (nullptr when there is
// none), the details ({} for none), the two button titles and the ignorable flag. Only the two
// stop-confirmation alerts are ignorable. Some alerts write their buttons inline, such as {"Stop",
// "Skip"} for the restore disc and {"Eject", "Erase"} for erasing. A new entry must go where its
// number sorts, or the static_assert below stops compilation.
constexpr QarvErrorEntry kEntries[] = {
    {QarvErrorEngineCrashed, "The [QvApplicationName] engine ended unexpectedly.",
     "The run did not finish. Its run log keeps the engine's crash report; run the script again.", {}, kNoButtons,
     false},
    {QarvErrorScriptNotRunnable, "The script cannot be run.",
     "Check that it has sources and a destination, and that each of its filter rules is complete.", {},
     kNoButtons, false},
    {QarvErrorLocationNotReachable, "A source or the destination of the script cannot be reached.",
     "Connect the disk or volume, or check the server's address, login and password, then run the script "
     "again.",
     kLocationReason, kNoButtons, false},
    {QarvErrorCannotReadFolder, "A folder or a database cannot be opened or read.",
     "Check that it still exists and that the script's user may read it.", {}, kNoButtons, false},
    {QarvErrorQueryFailed, "The search that selects the source items cannot be run.",
     "Check the search criteria of the source.", {}, kNoButtons, false},
    {QarvErrorDiskImageNotAttached, "The disk image cannot be created or attached.",
     "Check that the disk image and its folder can be reached and that there is space for it.", kDiskImageLog,
     kNoButtons, false},
    {QarvErrorDiskImageNotCompressed, "The disk image cannot be compressed.",
     "Check that there is enough free space for the compressed copy.", kDiskImageLog, kNoButtons, false},
    {QarvErrorNoBootableDestination, "The bootable backup has no destination.",
     "Choose a destination volume for the script.", kReason, kNoButtons, false},
    {QarvErrorNoOpticalDrive, "No CD or DVD writer was found.", "Connect a writer and run the script again.", {},
     kNoButtons, false},
    {QarvErrorOpticalMediaFailed, "The disc could not be written, or its free space could not be read.",
     "Try another disc; if the problem persists, check the drive.", {}, kNoButtons, false},
    {QarvErrorOpticalMediaNotPrepared, "The disc could not be prepared for writing.",
     "Check that no other program is using the drive, then try another disc.", {}, kNoButtons, false},
    {QarvErrorCatalogueNotWritten, "The catalogue of the backup could not be written.",
     "Check that the destination can be written and has space left.", {}, kNoButtons, false},
    {QarvErrorNotEnoughSpace, "There is not enough free space for this run.",
     "Free some space, choose a larger destination, or leave items out of the script.", kSpace, kNoButtons,
     false},
    {QarvErrorPreparationApplicationFailed, "The program to run before the script cannot be found or started.",
     "Check the program chosen in the script's preparation options.", kApplication, kNoButtons, false},
    {QarvErrorPostExecutionApplicationFailed,
     "The program to run after the script cannot be found or started, or the volume copy was skipped.",
     "Check the program chosen in the script's post-execution options.", kApplication, kNoButtons, false},
    {QarvErrorBlockCopyStopped, "The volume copy was interrupted by a stop.",
     "The destination volume may be incomplete; run the script again.", {}, kNoButtons, false},
    {QarvErrorStoppedByUser, "The script was stopped.", "Items copied before the stop stay at the destination.",
     {}, kNoButtons, false},
    {QarvErrorOperationFailed, "The operation could not be done on this item.",
     "The item, or the storage that holds it, does not allow this operation.", {}, kNoButtons, false},
    {QarvErrorInfectedFile, "The file was blocked by the antivirus software and was not copied.",
     "Check the file with your antivirus software.", kInfectedFile, kNoButtons, false},
    {QarvErrorAttributesNotCopied, "The item was copied, but some of its attributes were not.",
     "Its permissions, dates or extended attributes may differ from the original's.", {}, kNoButtons, false},
    {QarvErrorDatesNotReset, "The dates of the item could not be set.", nullptr, {}, kNoButtons, false},
    {QarvErrorItemNotLocated, "The item could not be found.",
     "It may have been moved or deleted while the script was running.", {}, kNoButtons, false},
    {QarvErrorOwnershipNotPreserved, "Ownership and permissions cannot be kept on the destination.",
     "Run the script as administrator, on a destination that keeps ownership.", {}, kNoButtons, false},
    {QarvErrorFileNotCopied, "The file could not be copied.", nullptr, {}, kNoButtons, false},
    {QarvErrorItemNotBurnt, "The item could not be written to the disc.", nullptr, {}, kNoButtons, false},
    {QarvErrorFileNotUploaded, "The file could not be uploaded to the server.", nullptr, {}, kNoButtons, false},
    {QarvErrorTemporaryFileUnavailable,
     "A file prepared in the temporary folder could not be found or put in its place.",
     "Check that there is enough free space for the run's temporary files.", {}, kNoButtons, false},
    {QarvErrorHardLinkFailed, "A hard link could not be made.", nullptr, {}, kNoButtons, false},
    {QarvErrorRemoteHardLinkUnsupported, "The server cannot make hard links, so the item was copied in full.",
     nullptr, {}, kNoButtons, false},
    {QarvErrorLinkNotCreated, "A symbolic link or alias could not be made.", nullptr, {}, kNoButtons, false},
    {QarvErrorItemNotDeleted, "The item could not be deleted or replaced.",
     "Check that it is not locked or in use, and that the script's user may change it.", {}, kNoButtons, false},
    {QarvErrorDeletionsWithheld, "The planned deletions were withheld because nobody confirmed them.",
     "Nothing was deleted; everything else was done. Check that the source and the destination are the right "
     "ones, then run the script again and answer the deletion warning.",
     kWithheld, kNoButtons, false},
    {QarvErrorFolderNotCreated, "The folder could not be created, or its permissions could not be copied.",
     nullptr, {}, kNoButtons, false},
    {QarvErrorPartsNotJoined, "The parts of the file could not be joined.", nullptr, {}, kNoButtons, false},
    {QarvErrorItemNotMoved, "The item could not be moved.", nullptr, {}, kNoButtons, false},
    {QarvErrorLockNotSet, "The locked state of the item could not be set.", nullptr, {}, kNoButtons, false},
    {QarvErrorAliasNotResolved, "The alias could not be resolved.",
     "The item it points to may have been moved or deleted.", {}, kNoButtons, false},
    {QarvErrorAliasLoop, "The alias could not be resolved: it leads back to an item already visited.", nullptr,
     {}, kNoButtons, false},
    {QarvErrorAliasLeadsOutside, "The alias leads outside the folder being copied, so it was not followed.",
     "Only aliases to items inside the same source are resolved. Add the original's folder as a source of its "
     "own, or turn alias resolution off to copy the alias itself.",
     {}, kNoButtons, false},
    {QarvErrorSyncDatabaseNotWritten, "The synchronisation record of the folder could not be written.",
     "Check that the folder can be written.", {}, kNoButtons, false},
    {QarvErrorCompareFailed, "The two items could not be compared.", nullptr, {}, kNoButtons, false},
    {QarvErrorListingFailed, "The content of the folder could not be listed.",
     "Nothing inside it was compared or deleted.", {}, kNoButtons, false},
    {QarvErrorConflictUnresolved, "The synchronisation conflict could not be resolved.",
     "Neither version was changed; the conflict comes up again on the next run.", {}, kNoButtons, false},
    {QarvErrorExcludedByFilters, "The item was left out by the script's filters, or its action was cancelled.",
     nullptr, {}, kNoButtons, false},
    {QarvErrorExcludedBySystem, "The item was left out by the built-in exclusions.", nullptr, {}, kNoButtons,
     false},
    {QarvErrorQueryResultNotAdded, "A search result could not be added to the sources.",
     "Its path may be too long.", {}, kNoButtons, false},
    {QarvErrorBlockCopyFailed, "The volume copy or the repair of the item failed.", nullptr, {}, kNoButtons,
     false},
    {QarvMessageBackupReminder, "It is time to back up your files.",
     "No script has run for the number of days you chose. Open [QvApplicationName] to run one.", kLastBackup,
     kNoButtons, false},
    {QarvMessageAuthorisationRequest, "A scheduled script needs your authorisation to run as administrator.",
     nullptr, {}, kNoButtons, false},
    {QarvMessageEngineBusy, "The script cannot start now because another script is running.",
     "Start it again when the running script has finished.", {}, kNoButtons, false},
    {QarvMessageRunFailed, "The last run of a script ended with an error.",
     "Open [QvApplicationName] to see the run's log.", {}, kNoButtons, false},
    {QarvMessageRunHadItemErrors, "The last run of a script could not handle some items.",
     "Open [QvApplicationName] to see the run's log.", {}, kNoButtons, false},
    {QarvAlertOpenInterface, "[QvApplicationName] is opening to show the running script.", nullptr, {},
     kNoButtons, false},
    {QarvAlertManyDeletions, "The script is about to delete a large number of items.",
     "Check that the source and the destination are the right ones. Continue to delete the items, or stop the "
     "run. If nobody answers in time, nothing is deleted: the deletions are withheld, the rest of the run goes "
     "on and it ends with a warning.",
     kDeletions, kContinueStop, false},
    {QarvAlertConflict, "This item was changed on both sides since the last synchronisation.",
     "Choose which version to keep.", kConflict, kNoButtons, false},
    {QarvAlertInsertBlankDisc, "Please insert a blank CD or DVD.",
     "The backup goes on as soon as a blank or appendable disc is in the drive.", {}, {"Stop", nullptr}, false},
    {QarvAlertInsertRestoreDisc, "Please insert the disc that holds the items to restore.",
     "Choose Skip to go on without it; the items it holds are then not restored.", kRestoreDisc,
     {"Stop", "Skip"}, false},
    {QarvAlertInsertLastDisc, "Please insert the last disc of this backup.",
     "The catalogue of the backup is read from its last disc.", kScriptName, kContinueStop, false},
    {QarvAlertConfirmStopOptical, "Do you want to stop writing discs?",
     "A disc that is being written when you stop may be unusable.", {}, kContinueStop, true},
    {QarvAlertDiscNotUsable, "The disc in the drive cannot be used.",
     "It is closed and cannot be erased. Insert a blank or appendable disc.", {}, kNoButtons, false},
    {QarvAlertEraseDisc, "The disc in the drive already holds data. Do you want to erase it?",
     "Erasing deletes everything on the disc. Choose Eject to use another disc.", {}, {"Eject", "Erase"}, false},
    {QarvAlertPlaySound, "Playing the script's sound.", nullptr, {}, kNoButtons, false},
    {QarvAlertConfirmStop, "Do you want to stop the running script?",
     "Items already copied stay where they are; the remaining items are not copied.", {}, kStopContinue, true},
    {QarvAlertCloneOntoNonEmpty, "The destination is not empty and this script has never run.",
     "Its content will be replaced by a copy of the source. Continue, or stop the run and choose another "
     "destination.",
     kDestination, kContinueStop, false},
    {QarvAlertForeignBackup, "The destination holds the backup of another script.",
     "Back up into it only if that backup may be replaced; otherwise choose another destination.", {},
     kStopContinue, false},
    {QarvAlertMountVolume, "[QvApplicationName] is mounting a volume the script needs.", nullptr, {}, kNoButtons,
     false},
    {QarvAlertOpenItem, "[QvApplicationName] is opening an item for the script.", nullptr, kItem, kNoButtons,
     false},
    {QarvErrorNoPreflightAtStopOver, "The preview has no comparison to show.",
     "Check that the script has sources and a destination, then preview it again.", {}, kNoButtons, false},
};

// Compares numbers only; the texts play no part in the ordering.
constexpr bool numberOrder(const QarvErrorEntry& a, const QarvErrorEntry& b) { return a.number < b.number; }
// is_sorted with a strict less-than accepts equal neighbours, so repeated numbers need the
// separate check below.
static_assert(std::ranges::is_sorted(kEntries, numberOrder), "look-up by binary search needs number order");
// In sorted order any repeated numbers sit next to each other, so finding no equal adjacent pair
// proves each number appears once.
static_assert(std::ranges::adjacent_find(kEntries, [](const auto& a, const auto& b) {
                return a.number == b.number;
              }) == std::end(kEntries),
              "each number has one entry");

}  // namespace

const QarvErrorEntry* QarvErrorCatalog::find(QarvErrorNumber number) {
  // lower_bound projects each entry to its number and returns the first entry whose number is not
  // below the one sought, or the end of the table.
  auto found = std::ranges::lower_bound(kEntries, number, {}, &QarvErrorEntry::number);
  // Example: a number that falls between two entries lands on the larger one, the equality test
  // fails and nullptr is returned. A number above the last entry returns the end, which also gives
  // nullptr.
  return found != std::end(kEntries) && found->number == number ? found : nullptr;
}

// The span views the static array itself, so it stays valid for the whole program and lists the
// entries in number order.
std::span<const QarvErrorEntry> QarvErrorCatalog::entries() { return kEntries; }
