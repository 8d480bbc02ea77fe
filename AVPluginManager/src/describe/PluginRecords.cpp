/*
 * Judges the records that modules fill in, and names the functions in them. The slot table is
 * expanded at compile time to hold the record's pointers and IAVPlugin to its argument counts, and
 * again in three functions as a chain of tests, one per slot. A change to the table therefore
 * reaches all of them.
 */
#include "describe/PluginRecords.h"

#include <cstddef>
#include <utility>

#include "AVPluginManager/IAVPlugin.h"

namespace AVPluginManager {

namespace {

// The record's function pointers and IAVPlugin's methods take the arguments
// the slot table gives them: a call with exactly that many compiles, and
// function pointers have no defaults, so one more or one fewer would not.
struct AnyArgument {
    // Needs no body, because it is used only inside decltype, where nothing is evaluated.
    template <typename T>
    operator T() const;
};

template <typename Function, typename Indexes>
struct TakesArguments;
template <typename Function, std::size_t... I>
struct TakesArguments<Function, std::index_sequence<I...>> {
    // The comma expression turns each index into one AnyArgument, so a sequence of three tries a
    // call with three. Passing 0 prefers this overload; if the call does not compile, substitution
    // drops it and the variadic one answers false.
    template <typename F>
    static auto Try(int) -> decltype(std::declval<F>()(((void)I, AnyArgument())...), std::true_type());
    template <typename F>
    static std::false_type Try(...);
    static constexpr bool value = decltype(Try<Function>(0))::value;
};

template <typename Method, typename Indexes>
struct MethodTakesArguments;
template <typename Method, std::size_t... I>
struct MethodTakesArguments<Method, std::index_sequence<I...>> {
    template <typename M>
    static auto Try(int)
        -> decltype((std::declval<IAVPlugin&>().*std::declval<M>())(((void)I, AnyArgument())...), std::true_type());
    template <typename M>
    static std::false_type Try(...);
    static constexpr bool value = decltype(Try<Method>(0))::value;
};

// The wrapper supplies the handle, so a forwarded slot's method takes one argument fewer:
// pfnMethod3 takes three, Method3 two.
#define AVPM_SLOT_TAKES_ITS_ARGUMENTS(name, arguments, mustNotBeNull, forwarded, filler)                          \
    static_assert(TakesArguments<decltype(AVPluginInfo::pfn##name), std::make_index_sequence<arguments>>::value,   \
                  "AVPluginInfo.pfn" #name " takes the slot table's arguments");                                   \
    AVPLUGIN_SLOT_IF(forwarded,                                                                                    \
                     static_assert(MethodTakesArguments<decltype(&IAVPlugin::name),                                \
                                                        std::make_index_sequence<arguments - 1>>::value,           \
                                   "IAVPlugin::" #name " takes the slot's arguments but the handle");)
AVPLUGIN_RECORD_SLOTS(AVPM_SLOT_TAKES_ITS_ARGUMENTS)
#undef AVPM_SLOT_TAKES_ITS_ARGUMENTS

}  // namespace

// Functions are tested before the name, so a record with both faults reports NullFunction.
RecordFault CheckPluginRecord(const AVPluginInfo& info) {
#define AVPM_CHECK_SLOT(name, arguments, mustNotBeNull, forwarded, filler) \
    if (mustNotBeNull && info.pfn##name == nullptr) return RecordFault::NullFunction;
    AVPLUGIN_RECORD_SLOTS(AVPM_CHECK_SLOT)
#undef AVPM_CHECK_SLOT
    return CheckPluginDesc(info.desc);
}

// Walks the table in the same order and with the same condition as CheckPluginRecord. A record
// whose only fault is its name gives -1.
int NullFunctionSlot(const AVPluginInfo& info) {
#define AVPM_NULL_SLOT(name, arguments, mustNotBeNull, forwarded, filler) \
    if (mustNotBeNull && info.pfn##name == nullptr) return AVPLUGIN_SLOT_##name;
    AVPLUGIN_RECORD_SLOTS(AVPM_NULL_SLOT)
#undef AVPM_NULL_SLOT
    return -1;
}

const WCHAR* SlotFunctionName(int slot) {
#define AVPM_SLOT_NAME(name, arguments, mustNotBeNull, forwarded, filler) \
    if (slot == AVPLUGIN_SLOT_##name) return L"pfn" #name;
    AVPLUGIN_RECORD_SLOTS(AVPM_SLOT_NAME)
#undef AVPM_SLOT_NAME
    return nullptr;
}

RecordFault CheckPluginDesc(const AVPluginDesc& desc) {
    // Bounded by the field itself, so an unterminated name is never read past its end. An empty
    // name passes.
    for (WCHAR unit : desc.name) {
        if (unit == L'\0') {
            return RecordFault::None;
        }
    }
    return RecordFault::NameNotTerminated;
}

}  // namespace AVPluginManager
