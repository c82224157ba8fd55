/* Reads what a window shows, many times a second, from the X server's own copy of the screen.
   frame-probe X Y WIDTH HEIGHT FPS: grabs the rectangle (root coordinates) FPS times a second
   until its standard input closes, and prints one line a frame:
     <ms of CLOCK_MONOTONIC> <dark ppm> <page> <signature>
   dark ppm: the share of pixels, in parts per million, darker than a page's text (luminance
   below 140), so 0 for a page area showing only white pages and the grey between them;
   page: the page number whose marker colour covers most pixels (see pdfview.mjs's stamped
   file: a strip on each page's left edge in the exact colour (n & 255, 255, 8 + 32 * (n >> 8))),
   0 when none shows; signature: a hash of a coarse grid of the picture, to tell frames apart.
   frame-probe find X Y WIDTH HEIGHT R G B: prints "left top right bottom" (root coordinates,
   inclusive) of the largest strip of exactly that colour in the rectangle, or "none". */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/select.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

enum { kDark = 140, kMaxPages = 2048, kMinMarker = 12, kGrid = 16 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

/* True once standard input has ended (the caller's signal to stop). */
static int input_closed(void) {
    fd_set in;
    FD_ZERO(&in);
    FD_SET(0, &in);
    struct timeval none = {0, 0};
    if (select(1, &in, NULL, NULL, &none) <= 0) return 0;
    char buf[256];
    return read(0, buf, sizeof buf) <= 0;
}

static void measure(XImage* im, int w, int h, double t) {
    static unsigned markers[kMaxPages];
    memset(markers, 0, sizeof markers);
    unsigned long dark = 0, seen = 0;
    unsigned grid[kGrid * kGrid];
    unsigned cells[kGrid * kGrid];
    memset(grid, 0, sizeof grid);
    memset(cells, 0, sizeof cells);
    /* Every other pixel each way: a quarter of the work, and a text line is still seen. */
    for (int y = 0; y < h; y += 2) {
        const uint32_t* row = (const uint32_t*)(im->data + (size_t)y * im->bytes_per_line);
        for (int x = 0; x < w; x += 2) {
            uint32_t p = row[x];
            unsigned r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            unsigned lum = (299 * r + 587 * g + 114 * b) / 1000;
            ++seen;
            if (lum < kDark) ++dark;
            if (g == 255 && (b & 31) == 8) {
                unsigned n = r | ((b >> 5) << 8);
                if (n > 0 && n < kMaxPages) ++markers[n];
            }
            int cell = (y * kGrid / h) * kGrid + (x * kGrid / w);
            grid[cell] += lum;
            ++cells[cell];
        }
    }
    unsigned page = 0, most = 0;
    for (unsigned n = 1; n < kMaxPages; ++n) {
        if (markers[n] > most) {
            most = markers[n];
            page = n;
        }
    }
    if (most < kMinMarker) page = 0;
    uint32_t sig = 2166136261u;
    for (int i = 0; i < kGrid * kGrid; ++i) {
        unsigned v = cells[i] ? grid[i] / cells[i] / 8 : 0;
        sig = (sig ^ v) * 16777619u;
    }
    printf("%.1f %lu %u %08x\n", t, seen ? dark * 1000000ul / seen : 0, page, sig);
    fflush(stdout);
}

/* The largest strip of exactly that colour: the columns about the fullest one, and its rows there
   (a window may show the colour smaller elsewhere, as in a thumbnail). */
static int find(Display* d, int x, int y, int w, int h, unsigned r, unsigned g, unsigned b) {
    XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    if (!im) return 1;
    int* count = calloc(w, sizeof *count);
    int best = 0;
    for (int i = 0; i < w; ++i) {
        for (int j = 0; j < h; ++j) {
            unsigned long p = XGetPixel(im, i, j);
            if (((p >> 16) & 255) == r && ((p >> 8) & 255) == g && (p & 255) == b) ++count[i];
        }
        if (count[i] > count[best]) best = i;
    }
    if (count[best] == 0) {
        puts("none");
    } else {
        int left = best, right = best;
        while (left > 0 && count[left - 1] * 2 >= count[best]) --left;
        while (right < w - 1 && count[right + 1] * 2 >= count[best]) ++right;
        int top = -1, bottom = -1;
        for (int j = 0; j < h; ++j) {
            unsigned long p = XGetPixel(im, best, j);
            if (((p >> 16) & 255) != r || ((p >> 8) & 255) != g || (p & 255) != b) continue;
            if (top < 0) top = j;
            bottom = j;
        }
        printf("%d %d %d %d\n", x + left, y + top, x + right, y + bottom);
    }
    free(count);
    XDestroyImage(im);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 9 && strcmp(argv[1], "find") == 0) {
        Display* d = XOpenDisplay(NULL);
        if (!d) return 1;
        int rc = find(d, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), atoi(argv[7]), atoi(argv[8]));
        XCloseDisplay(d);
        return rc;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: frame-probe X Y WIDTH HEIGHT FPS | frame-probe find X Y WIDTH HEIGHT R G B\n");
        return 2;
    }
    int x = atoi(argv[1]), y = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    double fps = atof(argv[5]);
    if (w <= 0 || h <= 0 || fps <= 0) return 2;
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "frame-probe: no display\n");
        return 1;
    }
    Window root = DefaultRootWindow(d);
    int screen = DefaultScreen(d);
    if (DefaultDepth(d, screen) < 24) {
        fprintf(stderr, "frame-probe: needs a screen of 24 or 32 bits\n");
        return 1;
    }
    XShmSegmentInfo shm;
    XImage* im = NULL;
    int use_shm = XShmQueryExtension(d);
    if (use_shm) {
        im = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &shm, w, h);
        shm.shmid = shmget(IPC_PRIVATE, im->bytes_per_line * im->height, IPC_CREAT | 0600);
        shm.shmaddr = im->data = shmat(shm.shmid, NULL, 0);
        shm.readOnly = False;
        XShmAttach(d, &shm);
        shmctl(shm.shmid, IPC_RMID, NULL);
    }
    double period = 1000.0 / fps, next = now_ms();
    while (!input_closed()) {
        double t = now_ms();
        if (use_shm) {
            XShmGetImage(d, root, im, x, y, AllPlanes);
            measure(im, w, h, t);
        } else {
            XImage* one = XGetImage(d, root, x, y, w, h, AllPlanes, ZPixmap);
            if (one) {
                measure(one, w, h, t);
                XDestroyImage(one);
            }
        }
        next += period;
        double wait = next - now_ms();
        if (wait < 0) next = now_ms();
        else usleep((useconds_t)(wait * 1000));
    }
    if (use_shm) {
        XShmDetach(d, &shm);
        shmdt(shm.shmaddr);
    }
    XCloseDisplay(d);
    return 0;
}
