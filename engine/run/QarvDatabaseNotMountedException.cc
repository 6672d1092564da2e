/*
 * Builds the message once at construction, so what() can return its pointer without allocating.
 */
#include "QarvDatabaseNotMountedException.h"

#include <utility>

QarvDatabaseNotMountedException::QarvDatabaseNotMountedException(std::optional<std::string> mediaUUID)
    : mediaUUID_(std::move(mediaUUID)), whatText_("medium " + mediaUUID_.value_or("(unknown)") + " is not mounted") {}
