#pragma once
// The status lines a command shows while it runs and once it has ended. Both carry the files the
// drive last counted pending: the tray keeps the end of the session waiting on that count, and a
// zero between two polls would let the session end while files still wait.

#include "app/operations.h"
#include "tray_model/messages.h"

namespace tarvo {

// Busy, with the drive as it is; `mount` is null when no drive runs.
Status status_during_command(const Mount* mount, bool signed_in);

// The drive's letter when one runs, else how to connect again: after a credential the bucket
// refused, "Sua conexão expirou…".
Status status_after_command(const Mount* mount, bool signed_in, bool connection_expired);

}  // namespace tarvo
