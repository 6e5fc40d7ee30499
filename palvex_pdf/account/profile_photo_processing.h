#pragma once

// A picked image turned into the account's profile photo: validated by its own headers before
// any decoder runs, turned upright, reduced to at most 512 pixels a side by area averaging,
// flattened onto white and encoded as a JPEG of at most 2 MiB.

#include <QByteArray>
#include <QImage>

namespace app {

// The largest photo the account keeps; the upload refuses anything larger.
inline constexpr qsizetype maxProfilePhotoBytes = 2'097'152;

// The photo's JPEG bytes from the picked file's bytes (1 to 20 MiB of JPEG, PNG or WebP; the
// first frame). Synchronous and self-contained: callers run it through runInBackground on a copy.
// Every failure is a FormatException with one of the photo's fixed messages.
[[nodiscard]] QByteArray prepareProfilePhotoBytes(const QByteArray& bytes);

// Whether a photo staged by an interrupted run was removed: never, because none is ever staged
// between runs.
[[nodiscard]] constexpr bool discardInterruptedProfilePhoto() { return false; }

namespace detail {

// The picture (RGB32 or ARGB32, at least as large as the result) reduced to width × height by
// averaging its premultiplied samples over the area each output pixel covers, and flattened onto
// white: an RGB888 picture.
[[nodiscard]] QImage reducedOntoWhite(const QImage& picture, int width, int height);

} // namespace detail

} // namespace app
