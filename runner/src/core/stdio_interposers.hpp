#pragma once
// The runner defines the C library's stdio output functions itself (the
// printf and wprintf families, puts, fputs, fwrite, putc and friends,
// perror, and the fortified forms the compiler may call instead) together
// with fclose, freopen, fflush, setvbuf, fwide and fcloseall. On a routing
// stream they do the stream's work per scenario: a scenario can close its
// stdout, reopen it on a file, buffer it or orient it, and the next scenario
// still starts with both streams open, unbuffered, unoriented and captured. They
// also keep the C library's stream lock off the output path: the routing
// streams are shared by every worker. On any other stream they forward to
// the next definition (the C library's, or a sanitizer's).

namespace scenario {

// Referenced from the routing so that an archive never leaves the
// definitions out.
void link_stdio_interposers() noexcept;

}  // namespace scenario
