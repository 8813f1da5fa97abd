/*
 * Loads plug-in shared libraries, reads what module each one offers and its pin descriptions, and
 * finds libraries by uniqueId among the plug-in folders. Load opens the library, reads the
 * properties of module 0, and asks a short-lived processing instance for its pins. It sorts these
 * into the full list, the processing list and the panel list, and tests whether a panel instance
 * can be made. The catalog keeps each loaded library in a shared pointer, and the destructor
 * closes the library handle only when the last holder is gone.
 */
#include "plugin_library.h"

#include "read_file.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>

namespace qz::host {

namespace fs = std::filesystem;

namespace {
// Descriptions beyond this many are taken as a plug-in fault.
constexpr int32_t kMaxDescriptions = 1024;

// A host callback that answers 0 to every call. It is given to the short-lived instance that only
// reports its pins.
QzResult QZ_CALL silentHost(QzModuleRecord *, int32_t, int32_t, int32_t, void *, float) { return 0; }
} // namespace

// The library is owned by the shared pointer from its first line. If any check below throws, the
// destructor closes the handle that was already opened.
std::shared_ptr<PluginLibrary> PluginLibrary::load(const std::string &path) {
    std::shared_ptr<PluginLibrary> lib(new PluginLibrary());
    lib->path_ = path;
    // RTLD_NOW resolves every symbol while loading, so a library with an unresolved symbol fails
    // here rather than later during use. RTLD_LOCAL keeps each plug-in's symbols out of the global
    // namespace, so plug-ins that share symbol names do not clash.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib->handle_ == nullptr) {
        const char *why = dlerror();
        throw HostError("cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown reason"));
    }
    auto props = reinterpret_cast<QzGetModulePropertiesFn>(dlsym(lib->handle_, "getModuleProperties"));
    lib->makeModule_ = reinterpret_cast<QzMakeModuleFn>(dlsym(lib->handle_, "makeModule"));
    if (props == nullptr || lib->makeModule_ == nullptr)
        throw HostError(path + " is not a plug-in: getModuleProperties or makeModule is missing");
    QzModuleProperties p{};
    // Only module 0 is read. A zero result means the library describes no module.
    if (props(0, &p) == 0) throw HostError(path + " describes no module");
    if (p.uniqueId == nullptr || p.uniqueId[0] == '\0') throw HostError(path + " gives no uniqueId");
    // A missing name falls back to the uniqueId.
    lib->name_ = p.name != nullptr ? p.name : p.uniqueId;
    lib->uniqueId_ = p.uniqueId;
    lib->about_ = p.about != nullptr ? p.about : "";
    lib->flags_ = p.flags;
    lib->guiFlags_ = p.guiFlags;
    lib->frameworkVersion_ = p.frameworkVersion;

    // Descriptions may be asked before Open; a throw-away instance answers.
    auto *record = static_cast<QzModuleRecord *>(lib->makeModule_(0, QZ_PROFILE_PROCESSING, &silentHost, nullptr));
    if (record == nullptr) throw HostError(path + " makes no processing instance");
    // The dispatcher answers 0 after the last pin. Pin index d is also the pin number given to
    // makePinInfo, and a pin may be added to both the processing list and the panel list.
    for (int32_t d = 0; d < kMaxDescriptions; ++d) {
        QzPinDescription desc{};
        if (record->dispatcher(record, QZ_OP_GET_PIN_PROPERTIES, d, 0, &desc, 0.0f) == 0) break;
        PinInfo info = makePinInfo(d, desc);
        lib->descriptions_.push_back(info);
        if (info.keptByProcessing()) lib->processingPins_.push_back(info);
        if (info.guiSide()) lib->panelPins_.push_back(info);
    }
    record->dispatcher(record, QZ_OP_CLOSE, 0, 0, nullptr, 0.0f);

    // A panel instance is tested only when panel pins exist. It is closed again at once, and
    // makesPanel_ records only that one could be made.
    if (!lib->panelPins_.empty()) {
        auto *gui = static_cast<QzGuiRecord *>(lib->makeModule_(0, QZ_PROFILE_PANEL, nullptr, nullptr));
        if (gui != nullptr) {
            lib->makesPanel_ = true;
            gui->dispatcher(gui, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
        }
    }
    return lib;
}

PluginLibrary::~PluginLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

// Chooses the plug-in folders in a fixed order: an explicit folder alone, else the folders in
// QZ_PLUGIN_PATH, else a plugins folder next to the program's own folder. QZ_PLUGIN_PATH is split
// at colons and empty parts are skipped, so "/a::/b:" gives /a and /b. A value made only of colons
// falls through to the next choice.
std::vector<std::string> pluginSearchPath(const std::string &explicitDir) {
    std::vector<std::string> dirs;
    if (!explicitDir.empty()) {
        dirs.push_back(explicitDir);
        return dirs;
    }
    if (const char *env = std::getenv("QZ_PLUGIN_PATH"); env != nullptr && env[0] != '\0') {
        std::string all = env;
        std::string::size_type start = 0;
        while (start <= all.size()) {
            const auto colon = all.find(':', start);
            const std::string dir = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty()) dirs.push_back(dir);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (!dirs.empty()) return dirs;
    }
    std::error_code ec;
    // For a program at /opt/qz/bin/host this gives /opt/qz/plugins. If the link cannot be read,
    // the list is empty.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) dirs.push_back((exe.parent_path().parent_path() / "plugins").string());
    return dirs;
}

PluginCatalog::PluginCatalog(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}

// A folder that is missing or cannot be read yields nothing, and no error is raised. Files from
// all folders are sorted together by full path, so the scan order does not depend on directory
// order.
std::vector<std::string> PluginCatalog::pluginFiles() const {
    std::vector<std::string> files;
    for (const auto &dir : dirs_) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".so") files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Searches in three steps: libraries already loaded, then a file named after the uniqueId in each
// folder, then a single scan of every .so file. A library loaded by name is cached even when its
// uniqueId differs.
std::shared_ptr<PluginLibrary> PluginCatalog::find(const std::string &uniqueId) {
    for (const auto &lib : loaded_)
        if (lib->uniqueId() == uniqueId) return lib;
    // The file name usually is the uniqueId: try it before scanning, but
    // only for a plain name, so that a patch cannot make the host load a
    // library from outside its plug-in folders ("../x").
    const bool plainName = !uniqueId.empty() && uniqueId.size() <= 200 && uniqueId != "." && uniqueId != ".." &&
                           uniqueId.find_first_of("/\\") == std::string::npos && uniqueId.find('\0') == std::string::npos;
    for (const auto &dir : plainName ? dirs_ : std::vector<std::string>{}) {
        const fs::path candidate = fs::path(dir) / (uniqueId + ".so");
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            auto lib = PluginLibrary::load(candidate.string());
            loaded_.push_back(lib);
            if (lib->uniqueId() == uniqueId) return lib;
        }
    }
    // The full scan runs at most once for each catalog. Later unknown ids go straight to the
    // error, and files already loaded by path are not loaded again.
    if (!scanned_) {
        scanned_ = true;
        for (const auto &file : pluginFiles()) {
            const bool known = std::any_of(loaded_.begin(), loaded_.end(),
                                           [&](const auto &lib) { return lib->path() == file; });
            if (known) continue;
            try {
                loaded_.push_back(PluginLibrary::load(file));
            } catch (const HostError &) {
                // A file that is no plug-in cannot be the one asked for.
            }
        }
        for (const auto &lib : loaded_)
            if (lib->uniqueId() == uniqueId) return lib;
    }
    std::string where;
    for (const auto &dir : dirs_) where += (where.empty() ? "" : ", ") + dir;
    throw HostError("unknown plug-in " + shortened(uniqueId, 80) + " (looked in " + (where.empty() ? "no folder" : where) + ")");
}

} // namespace qz::host
