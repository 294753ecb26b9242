/* Where the runner's module comes from: the base module itself
 * (base_module_init), or a derived module's shared library loaded with
 * --module, which exports
 *   nyx_module *ppbase_module_create(const char *name);
 * and may export
 *   void ppbase_module_destroy(nyx_module *module);
 * Without a destroy the runner tears the module down as it does the base
 * module's: streams released, ports destroyed, base_module_deinit.
 * Thread-bound: loaded, used and closed on one thread. */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base_module.h"

namespace ppdemo {

class ModuleSource {
public:
    /* The base module, made by base_module_init. */
    ModuleSource() = default;
    ~ModuleSource();
    ModuleSource(const ModuleSource &) = delete;
    ModuleSource &operator=(const ModuleSource &) = delete;

    /* Loads library; false with the loader's reason (dlerror) in error when it
     * cannot be loaded or exports no ppbase_module_create. */
    bool load(const std::string &library, std::string &error);

    bool loaded() const { return handle_ != nullptr; }
    const std::string &library() const { return library_; }
    /* Whether the library gives its own destroy. */
    bool has_destroy() const { return destroy_ != nullptr; }

    /* A new module named name; NULL when the maker made none. */
    nyx_module *create(const char *name) const;
    /* Gives a module back to its maker, once the harness has released its
     * streams and parted its peers. Only when has_destroy(). */
    void destroy(nyx_module *module) const { destroy_(module); }

private:
    using create_fn = nyx_module *(*)(const char *name);
    using destroy_fn = void (*)(nyx_module *module);

    void *handle_ = nullptr;
    std::string library_;
    create_fn create_ = nullptr;
    destroy_fn destroy_ = nullptr;
};

/* The sources of a pipeline's modules by library path, "" for the base
 * module; each library loaded once, however many modules it makes. */
using ModuleLibraries = std::map<std::string, std::unique_ptr<ModuleSource>>;

/* Loads each of paths ("" for the base module); false with failed naming
 * the one that could not be loaded and error the loader's reason. */
bool load_libraries(const std::vector<std::string> &paths, ModuleLibraries &libraries,
                    std::string &failed, std::string &error);

} // namespace ppdemo
