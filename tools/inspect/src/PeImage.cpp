/*
 * Reads a PE file's machine type, DLL flag, section table, export names and imported DLL names
 * straight from its bytes, without loading it, so a module of another architecture can be
 * described too. ReadPeImage loads the file into FileBytes, checks the headers, collects the
 * sections and then hands the export and import directories to their readers. Addresses in those
 * directories are relative to the loaded image, so RvaToOffset turns each into a file offset
 * first. A file that breaks off or makes no sense part way gives what was read up to there.
 */
#include "PeImage.h"

#include <cstdio>
#include <cstring>

#include "HostSide/UniqueHandle.h"

namespace inspect {

namespace {

// The whole file in memory: plugin modules are small, and reading it once
// keeps every bounds check in one place.
class FileBytes {
public:
    // An object whose file cannot be opened or measured, or is larger than 64 MB (67108864 bytes),
    // stays unreadable.
    explicit FileBytes(const std::wstring& path) {
        hostside::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) return;
        LARGE_INTEGER size;
        if (GetFileSizeEx(file.Get(), &size) && size.QuadPart <= (64LL << 20)) {
            m_bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD read = 0;
            // An empty file has no first element to point at, so it skips the read and counts as
            // readable with no bytes.
            if (!m_bytes.empty() &&
                !ReadFile(file.Get(), &m_bytes[0], static_cast<DWORD>(m_bytes.size()), &read, nullptr)) {
                read = 0;
            }
            // Shrinks the buffer to what really arrived, so the bounds checks never let through
            // bytes that were not read. After a failed read that is nothing.
            m_bytes.resize(read);
            m_readable = true;
        }
    }

    bool Readable() const { return m_readable; }

    template <typename T>
    bool Read(size_t offset, T* out) const {
        // The offset is compared first so that the subtraction cannot wrap below zero. In a file
        // of 100 bytes a DWORD can be read at 96 but not at 97.
        if (offset > m_bytes.size() || m_bytes.size() - offset < sizeof(T)) return false;
        // Copied rather than cast, because an offset taken from the file need not be aligned for
        // T.
        std::memcpy(out, &m_bytes[offset], sizeof(T));
        return true;
    }

    // A zero-terminated 8-bit string at offset, bounded by the file.
    std::string String(size_t offset) const {
        // Ends at the zero byte, at the end of the file or after 512 characters, whichever comes
        // first; an offset past the end gives an empty string.
        std::string text;
        for (size_t i = offset; i < m_bytes.size() && m_bytes[i] != '\0' && text.size() < 512; ++i) {
            text += m_bytes[i];
        }
        return text;
    }

private:
    std::vector<char> m_bytes;
    bool m_readable = false;
};

// The four section header fields that map an address in the loaded image to a place in the file.
struct Section {
    DWORD virtualAddress;
    DWORD virtualSize;
    DWORD rawOffset;
    DWORD rawSize;
};

// With a section at address 0x2000 whose data starts at file offset 0x800, address 0x2010 becomes
// 0x810. The result is not checked against the file's size; FileBytes does that when it is used.
bool RvaToOffset(const std::vector<Section>& sections, DWORD rva, size_t* offset) {
    for (const Section& section : sections) {
        // The two sizes can differ either way, since raw data is padded to the file alignment and
        // memory may extend past it; the larger one covers both.
        DWORD extent = section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
        if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) {
            *offset = static_cast<size_t>(section.rawOffset) + (rva - section.virtualAddress);
            return true;
        }
    }
    return false;
}

void ReadExports(const FileBytes& file, const std::vector<Section>& sections, const IMAGE_DATA_DIRECTORY& directory,
                 PeImage* image) {
    size_t offset = 0;
    IMAGE_EXPORT_DIRECTORY exports;
    if (directory.VirtualAddress == 0 || !RvaToOffset(sections, directory.VirtualAddress, &offset) ||
        !file.Read(offset, &exports)) {
        return;
    }
    size_t names = 0;
    if (!RvaToOffset(sections, exports.AddressOfNames, &names)) return;
    // The count comes from the file, so the cap bounds the work on a damaged one. Only the name
    // table is walked: a function exported by ordinal alone does not appear.
    for (DWORD i = 0; i < exports.NumberOfNames && i < 4096; ++i) {
        DWORD nameRva = 0;
        size_t nameOffset = 0;
        if (!file.Read(names + i * sizeof(DWORD), &nameRva) || !RvaToOffset(sections, nameRva, &nameOffset)) break;
        image->exports.push_back(file.String(nameOffset));
    }
}

void ReadImports(const FileBytes& file, const std::vector<Section>& sections, const IMAGE_DATA_DIRECTORY& directory,
                 PeImage* image) {
    size_t offset = 0;
    if (directory.VirtualAddress == 0 || !RvaToOffset(sections, directory.VirtualAddress, &offset)) return;
    for (int i = 0; i < 1024; ++i) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        // The import table carries no count; a descriptor without a name ends it, and 1024 is the
        // limit if none comes.
        if (!file.Read(offset + i * sizeof(descriptor), &descriptor) || descriptor.Name == 0) break;
        size_t nameOffset = 0;
        // A name that maps to no section is left out and the walk goes on, unlike in ReadExports,
        // where it ends the loop.
        if (RvaToOffset(sections, descriptor.Name, &nameOffset)) image->imports.push_back(file.String(nameOffset));
    }
}

}  // namespace

PeImage ReadPeImage(const std::wstring& path) {
    PeImage image;
    FileBytes file(path);
    if (!file.Readable()) return image;
    // From here the file was readable; a return before this line leaves kind at its initial value,
    // which tells the two cases apart.
    image.kind = PeImage::Kind::NotAnImage;

    IMAGE_DOS_HEADER dos;
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    // The order matters: e_lfanew is signed, and a negative one must be refused before the casts
    // to size_t make it a huge offset.
    if (!file.Read(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !file.Read(static_cast<size_t>(dos.e_lfanew), &signature) || signature != IMAGE_NT_SIGNATURE ||
        !file.Read(static_cast<size_t>(dos.e_lfanew) + sizeof(DWORD), &header)) {
        return image;
    }
    image.kind = PeImage::Kind::Image;
    image.machine = header.Machine;
    image.isDll = (header.Characteristics & IMAGE_FILE_DLL) != 0;

    size_t optional = static_cast<size_t>(dos.e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    // The optional header's size is taken from the file header, not from a structure, because it
    // differs between 32-bit and 64-bit images.
    size_t sectionTable = optional + header.SizeOfOptionalHeader;
    std::vector<Section> sections;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!file.Read(sectionTable + i * sizeof(section), &section)) break;
        sections.push_back({section.VirtualAddress, section.Misc.VirtualSize, section.PointerToRawData,
                            section.SizeOfRawData});
    }

    // The directories follow a 32-bit or a 64-bit optional header; either is
    // walked, so both architectures' modules name their exports and imports.
    WORD magic = 0;
    DWORD directoryCount = 0;
    IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};
    IMAGE_OPTIONAL_HEADER32 optional32;
    IMAGE_OPTIONAL_HEADER64 optional64;
    if (!file.Read(optional, &magic)) return image;
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && file.Read(optional, &optional32)) {
        directoryCount = optional32.NumberOfRvaAndSizes;
        // All the entries are copied, but only those below directoryCount count as present, which
        // the tests before ReadExports and ReadImports check.
        std::memcpy(directories, optional32.DataDirectory, sizeof(directories));
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC && file.Read(optional, &optional64)) {
        directoryCount = optional64.NumberOfRvaAndSizes;
        std::memcpy(directories, optional64.DataDirectory, sizeof(directories));
    } else {
        return image;
    }
    if (directoryCount > IMAGE_DIRECTORY_ENTRY_EXPORT) {
        ReadExports(file, sections, directories[IMAGE_DIRECTORY_ENTRY_EXPORT], &image);
    }
    if (directoryCount > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        ReadImports(file, sections, directories[IMAGE_DIRECTORY_ENTRY_IMPORT], &image);
    }
    return image;
}

std::string MachineName(WORD machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386: return "32-bit x86";
        case IMAGE_FILE_MACHINE_AMD64: return "64-bit x64";
        case IMAGE_FILE_MACHINE_ARM64: return "64-bit ARM64";
        case IMAGE_FILE_MACHINE_ARMNT: return "32-bit ARM";
        case IMAGE_FILE_MACHINE_IA64: return "Itanium";
        default: {
            char text[32];
            // Four hexadecimal digits hold any WORD: 0x0EBC gives "machine 0x0EBC", well within
            // the 32 characters.
            std::snprintf(text, sizeof(text), "machine 0x%04X", machine);
            return text;
        }
    }
}

}  // namespace inspect
