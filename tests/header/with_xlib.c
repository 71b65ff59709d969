/* A host that includes Xlib next to this library, in either order
 * (QV_TEST_XLIB_FIRST picks which comes first). Xlib defines `Status` as a
 * macro for int; the header must compile without any action by the host
 * and every other short name must stay usable. */
#if defined(QV_TEST_XLIB_FIRST)
#include <X11/Xlib.h>
#include "quorvane_ffi.h"
#else
#include "quorvane_ffi.h"
#include <X11/Xlib.h>
#endif

static qv_status make_ladder(Ladder **out) {
    Tier tiers[2] = {{0.5, 1.0, 1.0, 1.0}, {1.0, 2.0, 1.0, 1.0}};
    return qv_ladder_new(tiers, 2, out);
}

int main(void) {
    Status x_status = 0; /* Xlib's: an int */
    Ladder *ladder = (Ladder *)0;
    Display *display = (Display *)0;
    qv_status status = make_ladder(&ladder);

    (void)display;
    x_status = status == QV_STATUS_OK ? 1 : 0;
    qv_ladder_free(ladder);
    return x_status;
}
