// The parts of cmark-gfm that its public headers leave out and the converter needs: the HTML
// writer's buffer (handed to extensions), a node's block content, the parser's references and
// open block, and the layout of an extension (to wrap the table extension). They are the
// installed headers of the packaged release, pinned here so an upgrade is a build error.
#pragma once

#include <cmark-gfm.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/parser.h>
#include <cmark-gfm/references.h>
#include <cmark-gfm/render.h>
#include <cmark-gfm/syntax_extension.h>
#include <cmark-gfm_version.h>

static_assert(CMARK_GFM_VERSION == ((0 << 24) | (29 << 16) | (0 << 8) | 6),
              "the converter relies on cmark-gfm 0.29.0.gfm.6; check markdown/library.hpp");
