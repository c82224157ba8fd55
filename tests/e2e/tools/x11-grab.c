/* What a window shows, as the X server holds it (the web view's own screenshots miss what is drawn
   over the view natively).
   x11-grab shot <window id> <file>: one picture of the window, as a binary PPM.
   x11-grab frames <window id> <file> <seconds> <per second> [<every nth pixel>]: pictures of the
   window (the root window for 0) for that long, through shared memory, each as a double (the wall
   clock in ms), two 32-bit sizes and the RGB rows of every nth pixel of every nth row; a frame the
   window could not give (unmapped, gone) is skipped. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int ignore(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* The window's pixels as RGB rows; NULL when it cannot be read now. */
static unsigned char* grab(Display* d, Window w, unsigned* width, unsigned* height) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return NULL;
    XImage* img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return NULL;
    unsigned char* rgb = malloc((size_t)a.width * (size_t)a.height * 3);
    const int direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->byte_order == LSBFirst;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = direct ? ((const uint32_t*)(img->data + (size_t)y * (size_t)img->bytes_per_line))[x]
                                     : XGetPixel(img, x, y);
            unsigned char* o = rgb + ((size_t)y * (size_t)a.width + (size_t)x) * 3;
            o[0] = (unsigned char)((p & img->red_mask) >> 16);
            o[1] = (unsigned char)((p & img->green_mask) >> 8);
            o[2] = (unsigned char)(p & img->blue_mask);
        }
    XDestroyImage(img);
    *width = (unsigned)a.width;
    *height = (unsigned)a.height;
    return rgb;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: x11-grab shot <window> <file> | frames <window> <file> <seconds> <per second>\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "x11-grab: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore);
    Window w = (Window)strtoul(argv[2], NULL, 0);
    FILE* out = fopen(argv[3], "wb");
    if (!out) return 1;
    unsigned width = 0, height = 0;
    if (strcmp(argv[1], "shot") == 0) {
        unsigned char* rgb = grab(d, w, &width, &height);
        if (!rgb) return 1;
        fprintf(out, "P6\n%u %u\n255\n", width, height);
        fwrite(rgb, 1, (size_t)width * height * 3, out);
        free(rgb);
        return fclose(out) == 0 ? 0 : 1;
    }
    if (strcmp(argv[1], "frames") != 0 || argc < 6) return 2;
    if (w == 0) w = DefaultRootWindow(d);
    const double seconds = atof(argv[4]);
    const double every = 1000.0 / atof(argv[5]);
    const int step = argc > 6 && atoi(argv[6]) > 0 ? atoi(argv[6]) : 1;
    const double end = now_ms() + seconds * 1000.0;
    XImage* shm = NULL;
    XShmSegmentInfo info;
    unsigned char* rgb = NULL;
    for (double next = now_ms(); next < end; next += every) {
        const double at = now_ms();
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
            if (!shm || shm->width != a.width || shm->height != a.height) {
                if (shm) {
                    XShmDetach(d, &info);
                    XDestroyImage(shm);
                    shmdt(info.shmaddr);
                    free(rgb);
                }
                shm = XShmCreateImage(d, a.visual, (unsigned)a.depth, ZPixmap, NULL, &info, (unsigned)a.width, (unsigned)a.height);
                info.shmid = shmget(IPC_PRIVATE, (size_t)shm->bytes_per_line * (size_t)shm->height, IPC_CREAT | 0600);
                info.shmaddr = shm->data = shmat(info.shmid, NULL, 0);
                info.readOnly = False;
                XShmAttach(d, &info);
                shmctl(info.shmid, IPC_RMID, NULL);
                rgb = malloc((size_t)a.width * (size_t)a.height * 3);
            }
            if (XShmGetImage(d, w, shm, 0, 0, AllPlanes)) {
                width = (unsigned)(a.width / step);
                height = (unsigned)(a.height / step);
                unsigned char* o = rgb;
                for (unsigned y = 0; y < height; ++y) {
                    const uint32_t* row = (const uint32_t*)(shm->data + (size_t)(y * step) * (size_t)shm->bytes_per_line);
                    for (unsigned x = 0; x < width; ++x, o += 3) {
                        const uint32_t p = row[x * step];
                        o[0] = (unsigned char)(p >> 16);
                        o[1] = (unsigned char)(p >> 8);
                        o[2] = (unsigned char)p;
                    }
                }
                uint32_t size[2] = {width, height};
                fwrite(&at, sizeof at, 1, out);
                fwrite(size, sizeof size, 1, out);
                fwrite(rgb, 1, (size_t)width * height * 3, out);
            }
        }
        const double wait = next + every - now_ms();
        if (wait > 0) {
            struct timespec t = {(time_t)(wait / 1000), (long)((wait - (double)(time_t)(wait / 1000) * 1000) * 1e6)};
            nanosleep(&t, NULL);
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
