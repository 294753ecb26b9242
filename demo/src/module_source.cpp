/* ModuleSource: dlopen and the two entry points; see module_source.h. */
#include "module_source.h"

#include <dlfcn.h>

namespace ppdemo {
namespace {

std::string loader_reason()
{
    const char *reason = dlerror();
    return reason != nullptr ? reason : "unknown loader error";
}

} // namespace

ModuleSource::~ModuleSource()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool ModuleSource::load(const std::string &library, std::string &error)
{
    /* Every symbol at once, so that a library missing one of the base's or
     * the host's functions fails here and not in the middle of a run. */
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = loader_reason();
        return false;
    }
    dlerror();
    void *create = dlsym(handle, "ppbase_module_create");
    if (create == nullptr) {
        error = loader_reason();
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    library_ = library;
    create_ = reinterpret_cast<create_fn>(create);
    destroy_ = reinterpret_cast<destroy_fn>(dlsym(handle, "ppbase_module_destroy"));
    return true;
}

nyx_module *ModuleSource::create(const char *name) const
{
    return create_ != nullptr ? create_(name) : base_module_init(name);
}

bool load_libraries(const std::vector<std::string> &paths, ModuleLibraries &libraries,
                    std::string &failed, std::string &error)
{
    for (const std::string &path : paths) {
        if (libraries.count(path) != 0)
            continue;
        auto source = std::make_unique<ModuleSource>();
        if (!path.empty() && !source->load(path, error)) {
            failed = path;
            return false;
        }
        libraries[path] = std::move(source);
    }
    return true;
}

} // namespace ppdemo
