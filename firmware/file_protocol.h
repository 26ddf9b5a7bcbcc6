// EFI_FILE_PROTOCOL: an open file or directory on a volume, and the
// EFI_FILE_INFO record GetInfo fills. Revision 1 members only; the later
// asynchronous ones are never called.
#pragma once
#include "firmware/uefi_types.h"

#define EFI_FILE_MODE_READ 0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE 0x0000000000000002ULL
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

#define EFI_FILE_READ_ONLY 0x0000000000000001ULL
#define EFI_FILE_DIRECTORY 0x0000000000000010ULL

inline constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_FILE_OPEN)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                                          const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI* EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL* This);
typedef EFI_STATUS(EFIAPI* EFI_FILE_READ)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_WRITE)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL* This, UINT64* Position);
typedef EFI_STATUS(EFIAPI* EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL* This, UINT64 Position);
typedef EFI_STATUS(EFIAPI* EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                              UINTN* BufferSize, VOID* Buffer);
typedef EFI_STATUS(EFIAPI* EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL* This);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  VOID* Delete;  // never called: nothing on the volume is removed
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  VOID* SetInfo;  // never called: no file is resized or renamed
  EFI_FILE_FLUSH Flush;
};

// GetInfo with EFI_FILE_INFO_ID: fixed members, then the terminated name.
typedef struct {
  UINT64 Size;  // of the whole record, name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
} EFI_FILE_INFO;

static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Write) == 40);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, SetPosition) == 56);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, GetInfo) == 64);
static_assert(EFI_OFFSET_OF(EFI_FILE_PROTOCOL, Flush) == 80);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 88);
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, FileSize) == 8);
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, Attribute) == 72);
static_assert(EFI_OFFSET_OF(EFI_FILE_INFO, FileName) == 80);
