// The open dialog and the save-destination dialog, with their filters. Both block the
// calling thread (a task worker, never the main loop) until the user answers; neither holds
// a lock meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "files/files.hpp"
#include "tavo/result.hpp"

namespace tavoombra {

struct Filter {
    std::string label;
    std::vector<std::string> extensions;  // without the dot; "*" for every file
};

// The six filters of the open dialog, in order. Every extension of every book kind is
// offered in lower and upper case, so no supported file is hidden; Markdown is reached
// through "All files".
const std::vector<Filter>& open_filters();

// The one filter of the save dialog, chosen by the suggested name's extension (the text
// after its last '.', lower-cased): "PDF documents" for any other, none or an empty one.
Filter save_filter(std::string_view suggested_name);

// Where the dialogs start and what they remember of a choice: the desktop layer's remembered
// folder (tavo_platform::file_dialog) unless replaced.
struct FolderMemory {
    std::function<std::optional<std::filesystem::path>()> start;
    std::function<void(const std::filesystem::path& first_chosen)> remember;
};
void set_folder_memory(FolderMemory memory);

inline constexpr const char* kNoDialogAnswer = "receiving on a closed channel";
inline constexpr const char* kUnwritablePlace = "that place cannot be written";

// The chosen documents in the order chosen (empty when cancelled). Fails with
// kNoDialogAnswer when no dialog can answer.
tavo::Result<std::vector<files::Source>> pick(App& app, bool multiple);

// The place chosen in a save dialog (titled `title`) proposing the suggested name, or none
// when cancelled.
// Fails with kNoDialogAnswer when no dialog can answer and kUnwritablePlace when the answer
// makes no source. Whether the place can really be written is the writer's to say.
tavo::Result<std::optional<files::Source>> pick_destination(App& app, std::string_view title,
                                                            std::string_view suggested_name);

}  // namespace tavoombra
