// Linux service of the listing: the kernel's own threads, which a listing shows as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The kernel's own threads, which Windows would show inside one "System" process, never one
// by one: the children of kthreadd, read fresh for each listing, in ascending order. Empty
// where they can't be read or pid 2 is not kthreadd (in a pid namespace); every one of them is
// then listed by its name. Kthreadd itself stands for them all.
inline constexpr std::uint32_t Kthreadd = 2;
inline constexpr std::string_view KthreaddText = "[kthreadd]";

std::vector<std::uint32_t> KernelThreads(int Proc, char* Buffer, std::size_t Size);
