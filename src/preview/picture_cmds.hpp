// The page's way to the pictures of an open PDF's pages: an address per document, revision,
// page, turn and size under kRoute, which an <img> loads, and the commands that tell the pool
// which pages the view wants and what poppler is to leave out.
#pragma once

#include <optional>
#include <string>

#include "command.hpp"
#include "preview/picture_address.hpp"
#include "preview/pictures.hpp"
#include "webview/application.hpp"

namespace tavoombra::picture_cmds {

using picture_address::kRoute;

// The most pages one wanted list names.
inline constexpr std::size_t kMostWanted = 64;
// The most annotations one revision leaves out.
inline constexpr std::size_t kMostLeftOut = 100000;
// Pictures kept per document, and the workers that draw them.
inline constexpr std::size_t kKeptPerDocument = 12;
inline constexpr unsigned kWorkers = 2;

// Answers a GET under kRoute: the picture, 404 for a document not granted, 409 for a request
// dropped (the view no longer wants the page), 422 where poppler cannot draw it.
void serve(App& app, const std::string& path, webview::ServeAnswer answer);

// page_pictures_want: {id, revision, pages} the pages in and near the view, most urgent first.
// page_pictures_leave: {id, revision, objects} the file annotations ("12R", "7R2") the page
//   draws itself from this revision on (form fields are always left to the page).
// page_picture_failed: {id, revision, page} whether poppler could not draw the page.
// page_pictures_forget: {id} the document's pictures go.
command::Table commands();

}  // namespace tavoombra::picture_cmds
