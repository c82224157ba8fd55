/* X11 facts the window-chrome test needs that xprop cannot give.
   x11-probe shape <window id>: "unshaped", or one "x y width height" line per rectangle of the
   window's bounding shape.
   x11-probe advertise <atom>: adds the atom to the root window's _NET_SUPPORTED list.
   x11-probe pixel <window id> <x> <y>: "r g b" of what the server holds at that point of the
   window. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int shape(Display* d, Window w) {
    Bool bounding = False, clip = False;
    int bx, by, cx, cy;
    unsigned bw, bh, cw, ch;
    if (!XShapeQueryExtents(d, w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch)) return 1;
    if (!bounding) {
        puts("unshaped");
        return 0;
    }
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
    for (int i = 0; i < count; ++i) printf("%d %d %u %u\n", r[i].x, r[i].y, r[i].width, r[i].height);
    XFree(r);
    return 0;
}

static int advertise(Display* d, const char* name) {
    Atom atom = XInternAtom(d, name, False);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeAppend, (unsigned char*)&atom, 1);
    XSync(d, False);
    return 0;
}

static int pixel(Display* d, Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 1;
    unsigned long p = XGetPixel(image, 0, 0);
    printf("%lu %lu %lu\n", (p & image->red_mask) >> 16, (p & image->green_mask) >> 8, p & image->blue_mask);
    XDestroyImage(image);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: x11-probe shape <window id> | advertise <atom> | pixel <window id> <x> <y>\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) return 1;
    int rc = strcmp(argv[1], "shape") == 0       ? shape(d, (Window)strtoul(argv[2], NULL, 0))
             : strcmp(argv[1], "advertise") == 0 ? advertise(d, argv[2])
             : strcmp(argv[1], "pixel") == 0 && argc == 5
                 ? pixel(d, (Window)strtoul(argv[2], NULL, 0), atoi(argv[3]), atoi(argv[4]))
                 : 2;
    XCloseDisplay(d);
    return rc;
}
