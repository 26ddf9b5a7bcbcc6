/*
 * Turns the loaded image's device path into a folder string and opens that device's root
 * directory, so that files can be opened by name beside the image. FindBootVolume must run first,
 * since the other two functions read the root, status and folder it leaves in BootVolume. A null
 * root carries its reason in rootStatus, which OpenBesideImage hands back. CloseBootVolume ends
 * the use of the root.
 */
#include "app/boot_volume.h"

#include "firmware/firmware_references.h"

namespace {

// The device path nodes looked at before giving up: a path is a handful.
constexpr UINTN kMostPathNodes = 32;
// Longest file name opened beside the image.
constexpr UINTN kLongestName = 40;

// The length is two separate bytes, low byte first, so bytes 0x2C, 0x01 give 300 whatever the
// node's alignment.
UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return static_cast<UINT16>(node->Length[0] | (node->Length[1] << 8));
}

// The folder of the image's file path: every media file-path node joined with
// '\', cut after the last '\'. "\" when the path names no folder or is too long.
void FolderOf(const EFI_DEVICE_PATH_PROTOCOL* path, CHAR16 (&folder)[BOOT_FOLDER_CHARACTERS]) {
  UINTN length = 0;
  bool tooLong = false;
  for (UINTN nodes = 0; path != nullptr && nodes < kMostPathNodes; ++nodes) {
    const UINT16 nodeLength = NodeLength(path);
    // A length below the header's size must end the walk: a zero length would never move it
    // forward.
    if (path->Type == END_DEVICE_PATH_TYPE || nodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    if (path->Type == MEDIA_DEVICE_PATH && path->SubType == MEDIA_FILEPATH_DP) {
      // The name is unaligned 16-bit text inside the node: read it bytewise.
      const UINT8* name = reinterpret_cast<const UINT8*>(path) + SIZE_OF_FILEPATH_DEVICE_PATH;
      const UINTN units = (nodeLength - SIZE_OF_FILEPATH_DEVICE_PATH) / sizeof(CHAR16);
      // Nodes "\EFI\BOOT" and "BOOTX64.EFI" need a separator between them; the cut below then
      // leaves "\EFI\BOOT\".
      if (length > 0 && folder[length - 1] != u'\\' && units > 0 && name[0] != '\\') {
        if (length < BOOT_FOLDER_CHARACTERS) folder[length++] = u'\\';
      }
      for (UINTN i = 0; i < units; ++i) {
        const CHAR16 unit = static_cast<CHAR16>(name[2 * i] | (name[2 * i + 1] << 8));
        if (unit == 0) break;
        if (length == BOOT_FOLDER_CHARACTERS) {
          tooLong = true;
          break;
        }
        folder[length++] = unit == u'/' ? u'\\' : unit;
      }
    }
    path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const UINT8*>(path) + nodeLength);
  }
  while (length > 0 && folder[length - 1] != u'\\') --length;
  if (tooLong || length == 0 || folder[0] != u'\\') {
    folder[0] = u'\\';
    length = 1;
  }
  // Leave room for a name and the terminator.
  if (length >= BOOT_FOLDER_CHARACTERS - kLongestName - 1) length = 1;
  // The zeros end the string for OpenBesideImage, which copies up to the first one.
  for (UINTN i = length; i < BOOT_FOLDER_CHARACTERS; ++i) folder[i] = 0;
}

}  // namespace

void FindBootVolume(BootVolume& volume) {
  volume.image = nullptr;
  volume.root = nullptr;
  VOID* image = nullptr;
  if (EFI_ERROR(SavedBootServices->HandleProtocol(SavedImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &image)) ||
      image == nullptr) {
    volume.rootStatus = EFI_UNSUPPORTED;
    return;
  }
  volume.image = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(image);
  FolderOf(volume.image->FilePath, volume.folder);

  VOID* fileSystem = nullptr;
  volume.rootStatus =
      SavedBootServices->HandleProtocol(volume.image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fileSystem);
  if (EFI_ERROR(volume.rootStatus) || fileSystem == nullptr) {
    // Success with a null interface becomes an error, so that a null root never comes with a
    // success status.
    if (!EFI_ERROR(volume.rootStatus)) volume.rootStatus = EFI_UNSUPPORTED;
    return;
  }
  auto* simpleFileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(fileSystem);
  EFI_FILE_PROTOCOL* root = nullptr;
  volume.rootStatus = simpleFileSystem->OpenVolume(simpleFileSystem, &root);
  if (!EFI_ERROR(volume.rootStatus)) volume.root = root;
}

EFI_STATUS OpenBesideImage(const BootVolume& volume, const CHAR8* name, UINT64 mode, EFI_FILE_PROTOCOL** file) {
  *file = nullptr;
  // This comes before the folder is read, because FindBootVolume leaves it unset when there is no
  // loaded image.
  if (volume.root == nullptr) return volume.rootStatus;
  CHAR16 path[BOOT_FOLDER_CHARACTERS];
  UINTN length = 0;
  while (length < BOOT_FOLDER_CHARACTERS && volume.folder[length] != 0) {
    path[length] = volume.folder[length];
    ++length;
  }
  for (UINTN i = 0; name[i] != '\0'; ++i) {
    // Keeps the last element for the terminator: characters go no further than index 198 of 200.
    if (length + 1 >= BOOT_FOLDER_CHARACTERS) return EFI_INVALID_PARAMETER;
    path[length++] = static_cast<CHAR16>(name[i]);
  }
  path[length] = 0;
  EFI_FILE_PROTOCOL* opened = nullptr;
  // With the create bit masked off, a missing file is an error and not a new empty file.
  const EFI_STATUS status = volume.root->Open(volume.root, &opened, path, mode & ~EFI_FILE_MODE_CREATE, 0);
  if (!EFI_ERROR(status)) *file = opened;
  return status;
}

void CloseBootVolume(BootVolume& volume) {
  if (volume.root != nullptr) volume.root->Close(volume.root);
  // Nulling the root makes a second close do nothing.
  volume.root = nullptr;
}
