// The desktop's knowledge of ZV application files (*.zv) and ZV data files
// (*.zvd): a user-level MIME package, a .desktop entry for this program and
// the two file-type icons under the user's XDG data folder, each written
// only when it is missing, or all again on the user's command. Nothing
// system-wide is touched.
#pragma once

#include <QString>

namespace qel {

inline constexpr char kZvMimeType[] = "application/x-zentrova";
inline constexpr char kZvdMimeType[] = "application/x-zentrova-data";

// Writes what is missing under `dataHome` (the user's XDG data folder) for
// the program at `program`, or every file again with `overwrite` (the
// registration command); returns the number of files written, -1 when one
// could not be written (the files after it stay as they were).
int RegisterFileTypes(const QString& dataHome, const QString& program, bool overwrite = false);

// Whether every file of the registration exists and holds exactly what
// RegisterFileTypes would write for `program`.
bool AreFileTypesRegisteredExactly(const QString& dataHome, const QString& program);

// The Exec value of a .desktop entry that runs `program` without a file
// argument: the path quoted, with the characters that the entry format
// reserves escaped and '%' doubled.
QString DesktopExecValue(const QString& program);

}  // namespace qel
