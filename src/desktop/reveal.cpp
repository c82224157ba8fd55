// reveal_in_folder: the registry resolves the id, the desktop layer shows the file.
#include "desktop/cmds.hpp"
#include "files/files.hpp"

namespace tavoombra::desktop_cmds {

command::Outcome reveal_in_folder(command::Args& a) {
    auto source = a.state<files::Files>("files").source(a.str("id"));
    if (!source) return reveal_located(Located(source.failure()));
    const auto* path = source->path();
    return reveal_located(path ? Located(std::optional(*path)) : Located(std::nullopt));
}

}  // namespace tavoombra::desktop_cmds
