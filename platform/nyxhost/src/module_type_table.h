/* The module type the host keeps per stream identity for one module. */
#ifndef NYXHOST_MODULE_TYPE_TABLE_H
#define NYXHOST_MODULE_TYPE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace nyxhost {

class module_type_table {
public:
    module_type_table() = default;
    module_type_table(const module_type_table &) = delete;
    module_type_table &operator=(const module_type_table &) = delete;
    ~module_type_table();

    /* True when identity has a type; *module_type gets it unless null. */
    bool find(uint32_t identity, uint32_t *module_type) const;
    /* Sets or replaces identity's type; false when out of memory. */
    bool set(uint32_t identity, uint32_t module_type);
    /* True when identity had a type, now removed. */
    bool erase(uint32_t identity);

private:
    struct entry {
        uint32_t identity;
        uint32_t module_type;
    };

    entry *find_locked(uint32_t identity) const;
    bool grow_locked();

    mutable std::mutex lock_;
    entry *entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

} // namespace nyxhost

#endif
