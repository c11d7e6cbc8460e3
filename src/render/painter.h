#pragma once

// Paints a frame of text inline over the previously painted one: the bytes to
// write, as a pure function of the two frames and the window size.
//
// A frame is text whose lines are separated by "\n". The lines that get painted
// are its last `height` lines when height > 0 and it has more, each cut to
// `width` display cells when width > 0 (see cutToWidth). Both frames are measured
// with the same width and height.
//
// With N the new frame's painted lines and P the previous frame's, the bytes are:
//
//   "\x1b[<P-1>A"          only when a previous frame exists and P > 1: back up to
//                          its first line
//   "\r"
//   "\x1b[2K" line 0       the first line is always rewritten
//   for each line r = 1 .. N-1:
//     "\r\n", then nothing when line r is left untouched, else "\x1b[2K" line r
//   when P > N:
//     "\r\n\x1b[2K" for each of the previous frame's P-N surplus lines, then
//     "\x1b[<P-N>A" back up to the new frame's last line
//   "\r"                   the cursor ends at the start of the frame's last line
//
// When some line to be written (not left untouched) might reach the right edge by a terminal's
// count (its ASCII characters one cell each, every other character two), the bytes begin with
// "\x1b[?7l" and end with "\x1b[?7h": with autowrap off while the frame is written, a
// terminal that draws a character wider than the painter counts cuts the line at the edge
// instead of wrapping it onto a row the painter does not know of, so the moves up still land on
// the frame's first line and no copy of a line is left behind. Frames well inside the window
// are written without them.
//
// Line r is left untouched when a previous frame exists, repaintAll is false,
// N <= P, and the painted line r of both frames is the same. Moving down past a
// line is always "\r\n": inside the previous frame it is a plain line move, and
// below it, it scrolls the terminal when the frame grows at the bottom of the
// window.

#include <optional>
#include <string>
#include <string_view>

namespace tui {

inline constexpr std::string_view kAutowrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOn = "\x1b[?7h";

// previous == nullopt: the very first frame. width/height 0: unknown, no cutting.
// repaintAll: after a window size message, every line is rewritten.
std::string paintFrame(std::optional<std::string_view> previous, std::string_view next, int width,
                       int height, bool repaintAll);

// Cuts one line to `width` display cells (width <= 0: unchanged). Escape sequences
// take no cells and are never split; a character that does not fit whole ends the
// line (zero-width marks right after the last character that fits stay). When the
// cut falls inside text styled by an SGR sequence, "\x1b[0m" is appended so no
// colour runs past the line. Invalid UTF-8 bytes count one cell each.
std::string cutToWidth(std::string_view line, int width);

}  // namespace tui
