// The extraction worker. Per entry: read it, prepare its name, build and check its output path under
// the destination, create folders, decide about an existing file, set up decryption (asking for the
// password), write the file through the decoder of its method, verify it, then give it its time and
// attributes. Names are refused (string 6) when they hold reserved characters, when they are too long for
// the platform (a name the entry record could not hold, a level longer than a file system allows), or when
// the platform's own path normalisation would take them, or one of their folders, out of the destination.
// Output paths past the plain form's limit reach the file system in the long form (LongPathForm).
#include "extract/worker.h"

#include "archive/reader.h"
#include "archive/window.h"
#include "crypto/aes_entry.h"
#include "crypto/zipcrypto.h"
#include "decompress/decompress.h"
#include "decompress/inflate.h"
#include "extract/extract.h"
#include "extract/questions.h"
#include "platform/fuzzing.h"
#include "resources/resource_ids.h"
#include "startup/startup.h"

DWORD g_newerOnly;
LONG g_lostEntries;
// The folder path whose whole tree BuildOutputPath made or found last in this run (empty: none).
static WCHAR g_lastFolderTree[OUTPUT_PATH_UNITS];

enum {
  SCRATCH_NAME_UNITS = 1024,
  // An output path made full: a relative destination takes the current folder in front of it.
  FULL_PATH_UNITS = OUTPUT_PATH_UNITS + MAX_PATH,
  MESSAGE_UNITS = 1024,
  // The longest name of one file or folder that file systems hold.
  MAX_COMPONENT_UNITS = 255,
};

void StripParentRefs(WCHAR *name) {
  static WCHAR scratch[SCRATCH_NAME_UNITS];
  int removed = 0, out = 0;
  for (int i = 0; name[i] && out < SCRATCH_NAME_UNITS - 1;) {
    if (name[i] == '.' && name[i + 1] == '.' && name[i + 2] == '\\') {
      i += 3;
      removed = 1;
      continue;
    }
    scratch[out++] = name[i++];
  }
  scratch[out] = 0;
  if (removed)
    lstrcpyW(name, scratch);
}

// Whether a path names a place without the current folder's help (a drive's root or a network path):
// then its full form never changes during the run.
static int IsAbsolutePath(const WCHAR *path) {
  return (path[0] && path[1] == ':' && path[2] == '\\') || (path[0] == '\\' && path[1] == '\\');
}

int IsInsideDestination(const WCHAR *destination, const WCHAR *path, int allowSame) {
  // The destination is the same for every entry of a walk: its full form is kept with the text it came
  // from instead of being made again for every name and every folder level.
  static WCHAR keptDestination[FULL_PATH_UNITS];
  static WCHAR fullDestination[FULL_PATH_UNITS];
  static DWORD keptLength;
  static WCHAR fullPath[FULL_PATH_UNITS];
  DWORD destinationLength;
  if (keptLength && IsAbsolutePath(destination) && wcscmp(destination, keptDestination) == 0) {
    destinationLength = keptLength;
    fullDestination[destinationLength] = 0;
  } else {
    keptLength = 0;
    destinationLength = GetFullPathNameW(destination, FULL_PATH_UNITS, fullDestination, NULL);
    if (destinationLength && destinationLength < FULL_PATH_UNITS && wcslen(destination) < FULL_PATH_UNITS &&
        IsAbsolutePath(destination)) {
      lstrcpyW(keptDestination, destination);
      keptLength = destinationLength;
    }
  }
  DWORD pathLength = GetFullPathNameW(path, FULL_PATH_UNITS, fullPath, NULL);
  if (!destinationLength || destinationLength >= FULL_PATH_UNITS || !pathLength ||
      pathLength >= FULL_PATH_UNITS)
    return 0;
  if (fullDestination[destinationLength - 1] != '\\') {
    fullDestination[destinationLength++] = '\\';
    fullDestination[destinationLength] = 0;
  }
  if (pathLength + 1 == destinationLength && fullPath[pathLength] == 0 &&
      wcsncmp(fullPath, fullDestination, pathLength) == 0)
    return allowSame; // the destination without its backslash
  if (pathLength < destinationLength || wcsncmp(fullPath, fullDestination, destinationLength) != 0)
    return 0;
  if (pathLength == destinationLength && !allowSame)
    return 0;
  // A "." or ".." left standing by the normalisation would be evaluated again further down.
  for (const WCHAR *p = fullPath + destinationLength; *p;) {
    const WCHAR *end = p;
    while (*end && *end != '\\')
      end++;
    size_t length = (size_t)(end - p);
    if ((length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.'))
      return 0;
    p = *end ? end + 1 : end;
  }
  return 1;
}

// Every folder level is checked as well as the whole path: CreateFolderTree creates each level as it
// stands, and a level like "dest\..\sibling\" may leave the destination even when the whole path
// comes back into it.
// Entries of one folder mostly follow each other: the folder levels that passed for the name before, under
// the same destination, are not checked again (the text up to the name's last backslash decides them).
int NameStaysInside(const WCHAR *destination, const WCHAR *name) {
  static WCHAR candidate[FULL_PATH_UNITS];
  static WCHAR passedFolder[FULL_PATH_UNITS]; // destination and folder part of a name that passed
  static size_t passedDestinationLength;
  size_t destinationLength = wcslen(destination);
  size_t nameLength = wcslen(name);
  if (destinationLength + nameLength + 2 > FULL_PATH_UNITS)
    return 0;
  lstrcpyW(candidate, destination);
  size_t folderLength = 0; // up to and with the name's last backslash
  for (size_t i = 0; i < nameLength; i++) {
    candidate[destinationLength + i] = name[i];
    if (name[i] == '\\')
      folderLength = i + 1;
  }
  candidate[destinationLength + folderLength] = 0;
  int passed = folderLength && IsAbsolutePath(destination) && destinationLength == passedDestinationLength &&
               wcscmp(candidate, passedFolder) == 0;
  if (!passed) {
    passedFolder[0] = 0;
    for (size_t i = 0; i < folderLength; i++) {
      if (name[i] == '\\') {
        WCHAR kept = candidate[destinationLength + i + 1];
        candidate[destinationLength + i + 1] = 0;
        int inside = IsInsideDestination(destination, candidate, 1);
        candidate[destinationLength + i + 1] = kept;
        if (!inside)
          return 0;
      }
    }
    if (folderLength) {
      lstrcpyW(passedFolder, candidate);
      passedDestinationLength = destinationLength;
    }
  }
  lstrcpynW(candidate + destinationLength, name, (int)(nameLength + 1));
  return IsInsideDestination(destination, candidate, 0);
}

static void RefuseName(const WCHAR *name, WCHAR *outputPath) {
  WCHAR format[128];
  WCHAR text[MESSAGE_UNITS];
  outputPath[0] = 0;
  LoadStringW(g_instance, IDS_INVALID_FILENAME, format, 128);
  wsprintfW(text, format, name);
  ShowMessage(NULL, text, L"VAZ-IDA", MB_ICONWARNING);
}

// Whether the name holds a control character (the line breaks are underscores by now): file systems
// refuse them all.
static int HasControlCharacter(const WCHAR *name) {
  for (; *name; name++)
    if (*name < 0x20)
      return 1;
  return 0;
}

// Whether one level of the name (a folder or the file) is longer than a file system holds.
static int HasOverlongLevel(const WCHAR *name) {
  size_t level = 0;
  for (; *name; name++) {
    level = *name == '\\' ? 0 : level + 1;
    if (level > MAX_COMPONENT_UNITS)
      return 1;
  }
  return 0;
}

int BuildOutputPath(const WCHAR *destination, WCHAR *name, WCHAR *outputPath) {
  TrimTrailingSpaces(name);
  size_t nameLength = wcslen(name);
  if (!nameLength || wcscspn(name, L":;*?\"<>|") != nameLength || HasControlCharacter(name) ||
      wcslen(destination) + nameLength + 2 > OUTPUT_PATH_UNITS || HasOverlongLevel(name) ||
      !NameStaysInside(destination, name)) {
    RefuseName(name, outputPath);
    return 0;
  }
  WCHAR *lastSeparator = wcsrchr(name, '\\');
  if (!lastSeparator) {
    wsprintfW(outputPath, L"%s%s", destination, name);
    return 1;
  }
  *lastSeparator = 0;
  wsprintfW(outputPath, L"%s%s\\", destination, name);
  *lastSeparator = '\\';
  // Entries of one folder mostly follow each other: the tree made (or found) for the entry before is
  // not asked for level by level again.
  if (wcscmp(outputPath, g_lastFolderTree) != 0) {
    g_lastFolderTree[0] = 0;
    if (!CreateFolderTree(outputPath)) {
      WCHAR text[128];
      LoadStringW(g_instance, IDS_FOLDER_FORBIDDEN, text, 128);
      g_cancelState = CANCEL_ERROR;
      ShowMessage(NULL, text, L"VAZ-IDA", MB_ICONERROR);
      return -1;
    }
    lstrcpyW(g_lastFolderTree, outputPath);
  }
  if (!lastSeparator[1])
    return 0;
  lstrcatW(outputPath, lastSeparator + 1);
  return 1;
}

void SetLastWriteTime(const WCHAR *path, const FILETIME *time, int folder) {
  HANDLE file = CreateFileW(LongPathForm(path), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return;
  SetFileTime(file, NULL, NULL, time);
  CloseHandle(file);
}

// The replace decision for an existing file: 1 extract, 0 skip, -1 Cancel.
static int DecideOverwrite(const WCHAR *outputPath, const EntryHeader *entry) {
  if (g_overwriteWithoutAsking || GetFileAttributesW(LongPathForm(outputPath)) == INVALID_FILE_ATTRIBUTES)
    return 1;
  FILETIME existingTime = {0, 0};
  OverwriteRequest request;
  request.path = outputPath;
  request.existingTime = &existingTime;
  request.archivedTime = &entry->modified;
  request.existingSize = 0;
  request.archivedSize = entry->uncompressedSize;
  HANDLE existing = CreateFileW(LongPathForm(outputPath), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
  if (existing != INVALID_HANDLE_VALUE) {
    GetFileTime(existing, NULL, NULL, &existingTime);
    DWORD sizeHigh = 0;
    DWORD sizeLow = GetFileSize(existing, &sizeHigh);
    request.existingSize = ((ULONGLONG)sizeHigh << 32) | sizeLow;
    CloseHandle(existing);
  }
  if (!g_newerOnly) {
    int answer = AskOverwrite(&request);
    if (answer == OVERWRITE_CANCEL)
      return -1;
    if (answer == OVERWRITE_YES_TO_ALL) {
      g_overwriteWithoutAsking = 1;
      return 1;
    }
    if (answer != IDYES)
      return 0;
    if (!g_newerOnly)
      return 1;
  }
  return CompareFileTime(&existingTime, &entry->modified) == -1;
}

// Whether the entry's method has a decoder here. An entry of another method is still written when it is
// empty (size and CRC-32 0): there is nothing to decode.
static int CanDecode(const EntryHeader *entry) {
  WORD method = entry->method;
  return method <= 6 || method == 8 || method == 9 || (entry->uncompressedSize == 0 && entry->crc32 == 0);
}

// Names of the methods that archivers write and that have no decoder here, for the message.
static const WCHAR *MethodName(WORD method) {
  switch (method) {
  case 10:
    return L" (PKWARE DCL Implode)";
  case 12:
    return L" (bzip2)";
  case 14:
    return L" (LZMA)";
  case 19:
    return L" (LZ77)";
  case 93:
    return L" (Zstandard)";
  case 95:
    return L" (XZ)";
  case 96:
    return L" (JPEG)";
  case 97:
    return L" (WavPack)";
  case 98:
    return L" (PPMd)";
  default:
    return L"";
  }
}

// The entry cannot be extracted here (its method or its cipher): it is named, and it is lost.
static void ShowUnsupported(const WCHAR *name, const EntryHeader *entry) {
  WCHAR format[128];
  WCHAR text[MESSAGE_UNITS];
  if (entry->unsupportedEncryption) {
    LoadStringW(g_instance, IDS_UNSUPPORTED_ENCRYPTION, format, 128);
    wsprintfW(text, format, name);
  } else {
    LoadStringW(g_instance, IDS_UNSUPPORTED_METHOD, format, 128);
    wsprintfW(text, format, name, (int)entry->method, MethodName(entry->method));
  }
  ShowMessage(g_progressWindow, text, L"VAZ-IDA", MB_ICONERROR);
}

static void DecodeEntry(const WCHAR *archivePath, EntryHeader *entry, BYTE *workBuffer) {
  ULONGLONG unpacked = entry->uncompressedSize, packed = entry->compressedSize;
  switch (entry->method) {
  case 0:
    CopyStored(unpacked, packed, workBuffer);
    break;
  case 1:
    Unshrink(unpacked, packed, workBuffer);
    break;
  case 2:
  case 3:
  case 4:
  case 5:
    Unreduce(unpacked, packed, entry->method - 1, workBuffer);
    break;
  case 6:
    Explode(unpacked, packed, (entry->flags >> 1) & 1, (entry->flags >> 2) & 1, workBuffer);
    break;
  case 8:
  case 9:
    // Inflate reads through the mapped window from the data start (after any encryption header). The
    // mapping is made for the first such entry and kept for the rest of the run; ExtractionWorker
    // closes it at its end.
    if (g_windowMapping || OpenArchiveWindow(archivePath)) {
      g_windowPastEnd = 0;
      SeekArchiveWindow((ULONGLONG)_ftelli64(g_archiveFile));
      InflateEntry(entry->method == 9);
    }
    break;
  default:
    break; // no decoder: the file stays empty and only a CRC-32 of 0 passes
  }
}

// What became of one entry. The walk acts on each outcome in one place (ExtractionWorker), so that
// every way an entry can end is counted and answered alike.
enum EntryOutcome {
  OUTCOME_EXTRACTED,   // written and verified, or its folder made
  OUTCOME_LEFT_OUT,    // left out by the user's answer (No or Newer in the replace question, Skip)
  OUTCOME_FAILED,      // lost to an error the user has been shown; the walk goes on, the run fails
  OUTCOME_WRITE_ERROR, // the output file could not be written (its partial file is gone): Retry or Cancel
  OUTCOME_STOPPED,     // the cancel state was set while the entry ran (the user's Cancel, a mapping error)
  OUTCOME_CANCELLED,   // Cancel in the replace or the password question
  OUTCOME_NO_FOLDER,   // a folder of the entry could not be created (string 7 shown)
  OUTCOME_END,         // the entry's size would lead the walk back to its own header: the walk ends here
};

static EntryHeader g_entry;
// The entry as the reader delivered it, for a Retry after a write error (the walk changes g_entry).
static EntryHeader g_entryAsRead;
static WCHAR g_outputPath[OUTPUT_PATH_UNITS];
static PasswordRequest g_passwords;
// Why the entry was left out or lost, for the log, where no message said it (empty: the last message).
static const WCHAR *g_entryReason;

// Asks for a password until one fits, or the user skips or cancels.
static EntryOutcome AskForPassword(const WCHAR *name) {
  if (g_quiet) {
    // Nobody can answer; unlike the user's Skip, the entry counts as lost.
    g_entryReason = L"encrypted, and a quiet run cannot ask for the password";
    return OUTCOME_FAILED;
  }
  EntryOutcome outcome = OUTCOME_EXTRACTED;
  SendMessageW(g_progressWindow, PAUSE_ANIMATION_MESSAGE, 0, 0);
  for (;;) {
    g_passwords.password[0] = 0;
    g_passwords.entryName = name;
    int answer = AskPassword(&g_passwords);
    if (answer == PASSWORD_OK) {
      if (SetupDecryption(g_passwords.password, &g_entry))
        break;
      ShowMessage(g_progressWindow, L"Invalid Decryption Password.", L"Warning", MB_ICONWARNING);
    } else if (answer == PASSWORD_CANCEL) {
      // The question's Cancel ends the run at once: the animation stays paused.
      return OUTCOME_CANCELLED;
    } else {
      g_entryReason = L"the password question was skipped";
      outcome = OUTCOME_LEFT_OUT;
      break;
    }
  }
  SendMessageW(g_progressWindow, RESUME_ANIMATION_MESSAGE, 0, 0);
  return outcome;
}

// Writes the entry's data to its output file through its decoder and judges the result.
static EntryOutcome WriteEntryFile(const WCHAR *archivePath, BYTE *workBuffer, ULONGLONG nextOffset) {
  EntryHeader &entry = g_entry;
  SetFileAttributesW(LongPathForm(g_outputPath), FILE_ATTRIBUTE_NORMAL);
  g_outputFile = OpenStream(g_outputPath, L"wb");
  if (!g_outputFile)
    return OUTCOME_FAILED; // the user saw the system's text and chose Cancel
  g_outputCrc = 0;
  g_outputFailed = 0;
  g_outputError = 0;
  if (!(entry.flags & 1))
    SetupDecryption(NULL, NULL);
  DecodeEntry(archivePath, &entry, workBuffer);
  FlushOutput();
  FlushProgress();

  // The sink wrote through the handle (nothing waits in the stream's buffer, nor in the sink's once
  // flushed): this is the file's size.
  ULONGLONG written = (ULONGLONG)_ftelli64(g_outputFile);
  if (g_cancelState) {
    fclose(g_outputFile);
    g_outputFile = NULL;
    // A file that already has its full size is complete and stays.
    if (written != entry.uncompressedSize || g_outputFailed)
      DeleteFileW(LongPathForm(g_outputPath));
    return OUTCOME_STOPPED;
  }
  if (g_outputError) {
    // The file is incomplete whatever its check would say: it goes at once.
    g_aesActive = 0;
    fclose(g_outputFile);
    g_outputFile = NULL;
    DeleteFileW(LongPathForm(g_outputPath));
    return OUTCOME_WRITE_ERROR;
  }
  // The code vouches for the stored bytes, not for what a decoder made of them: the size must agree too.
  // Only an encrypted entry has a code of its own; any other entry, AES extra field or not, is judged by
  // its CRC-32 (the verdict left from an earlier entry says nothing about this one).
  if ((entry.flags & 1) && entry.aesStrength)
    g_outputCrc = (AesEntryAuthenticate(g_archiveFile, nextOffset) == 0 || FUZZ_SKIP_CHECKS) &&
                          written == entry.uncompressedSize
                      ? entry.crc32
                      : ~entry.crc32;
  g_aesActive = 0;
  int verified = (g_outputCrc == entry.crc32 || FUZZ_SKIP_CHECKS) && !g_outputFailed;
  // The time goes onto the handle that wrote the file instead of a second open of its path.
  if (verified)
    SetFileTime((HANDLE)_get_osfhandle(_fileno(g_outputFile)), NULL, NULL, &entry.modified);
  fclose(g_outputFile);
  g_outputFile = NULL;
  if (!verified) {
    DeleteFileW(LongPathForm(g_outputPath));
    ShowMessage(g_progressWindow, L"CRC Error!", L"VAZ-IDA", MB_ICONERROR);
    return OUTCOME_FAILED;
  }
  SetFileAttributesW(LongPathForm(g_outputPath), entry.attributes);
  if (g_deleteAfterSetup && g_setupCommand[0])
    RememberExtractedFile(g_outputPath);
  return OUTCOME_EXTRACTED;
}

// One entry, from its prepared name to its verified file.
static EntryOutcome ExtractEntry(const WCHAR *archivePath, BYTE *workBuffer, ULONGLONG dataStart,
                                 ULONGLONG nextOffset) {
  EntryHeader &entry = g_entry;
  // A size that wraps around to this entry's header or before would find the same header again, and
  // round again.
  ULONGLONG headerStart = dataStart - 30 - entry.nameLength - entry.extraLength;
  if (nextOffset < dataStart && nextOffset <= headerStart)
    return OUTCOME_END;

  SlashesToBackslashes(entry.name);
  WCHAR *name = entry.name[0] == '\\' ? entry.name + 1 : entry.name;
  StripParentRefs(name);
  SetDlgItemTextW(g_progressWindow, IDC_PROGRESS_NAME, name);
  if (entry.nameTooLong || entry.nameMismatch) {
    RefuseName(name, g_outputPath); // named by as much as the record holds
    return OUTCOME_FAILED;
  }
  // A file that cannot be extracted here gets no folder made for it and no question asked about it.
  size_t nameLength = wcslen(name);
  if (nameLength && name[nameLength - 1] != '\\' && (entry.unsupportedEncryption || !CanDecode(&entry))) {
    ShowUnsupported(name, &entry);
    return OUTCOME_FAILED;
  }

  int built = BuildOutputPath(g_destination, name, g_outputPath);
  if (built == -1)
    return OUTCOME_NO_FOLDER;
  if (built == 0 && !g_outputPath[0])
    return OUTCOME_FAILED; // a refused name (string 6 shown)
  if (built == 0 || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(LongPathForm(g_outputPath), FILE_ATTRIBUTE_NORMAL);
    SetLastWriteTime(g_outputPath, &entry.modified, 1);
    SetFileAttributesW(LongPathForm(g_outputPath), entry.attributes);
    // A folder entry is done; an entry with the folder attribute but a file's name is still written as
    // a file, without the replace question.
    if (built == 0)
      return OUTCOME_EXTRACTED;
  } else {
    int decision = DecideOverwrite(g_outputPath, &entry);
    if (decision == -1)
      return OUTCOME_CANCELLED;
    if (decision == 0) {
      g_entryReason = L"the existing file was kept";
      return OUTCOME_LEFT_OUT;
    }
  }
  g_outputCrc = 0;
  if ((entry.flags & 1) && !SetupDecryption(g_passwords.password, &entry)) {
    EntryOutcome asked = AskForPassword(name);
    if (asked != OUTCOME_EXTRACTED)
      return asked;
  }
  return WriteEntryFile(archivePath, workBuffer, nextOffset);
}

// One line of the run's log for each entry: what became of it and why.
static void LogEntryOutcome(EntryOutcome outcome) {
  if (!RunLogOpen())
    return;
  const WCHAR *reason = g_entryReason ? g_entryReason : LastMessageText();
  switch (outcome) {
  case OUTCOME_EXTRACTED:
    LogEvent(L"extracted \"%s\"", g_entry.name);
    break;
  case OUTCOME_LEFT_OUT:
    LogEvent(L"skipped \"%s\": %s", g_entry.name, reason);
    break;
  case OUTCOME_FAILED:
  case OUTCOME_NO_FOLDER:
    LogEvent(L"failed \"%s\": %s", g_entry.name, reason[0] ? reason : L"not extracted");
    break;
  case OUTCOME_STOPPED:
    LogEvent(L"stopped at \"%s\": %s", g_entry.name, reason[0] ? reason : L"cancelled");
    break;
  case OUTCOME_CANCELLED:
    LogEvent(L"stopped at \"%s\": cancelled in the question", g_entry.name);
    break;
  case OUTCOME_END:
    LogEvent(L"stopped at \"%s\": its size leads back into the archive", g_entry.name);
    break;
  case OUTCOME_WRITE_ERROR:
    break; // logged once the user has answered its question
  }
}

DWORD WINAPI ExtractionWorker(LPVOID parameter) {
  const WCHAR *archivePath = (const WCHAR *)parameter;
  LONG result = 0;

  BYTE *workBuffer = (BYTE *)malloc(WORK_BUFFER_SIZE);
  if (!workBuffer) {
    g_cancelState = CANCEL_ERROR;
    SendMessageW(g_progressWindow, WM_CLOSE, 0, 0);
    return (DWORD)-1;
  }
  BuildCrcTable();
  g_passwords.password[0] = 0;
  g_lastFolderTree[0] = 0;
  g_lostEntries = 0;

  int walking = 1, again = 0;
  ULONGLONG dataStart = 0;
  while (walking) {
    if (again) {
      // The same entry once more from its start, as the reader delivered it.
      again = 0;
      g_entry = g_entryAsRead;
      g_lastFolderTree[0] = 0; // the user may have made room by removing its folders
      _fseeki64(g_archiveFile, (long long)dataStart, SEEK_SET);
    } else {
      if (!ReadNextEntry(&g_entry, workBuffer) || g_cancelState)
        break;
      dataStart = (ULONGLONG)_ftelli64(g_archiveFile);
      g_entryAsRead = g_entry;
    }
    ULONGLONG nextOffset = dataStart + g_entry.compressedSize;
    g_entryReason = NULL;
    ForgetLastMessage();
    EntryOutcome outcome = ExtractEntry(archivePath, workBuffer, dataStart, nextOffset);
    g_outputFile = NULL;
    LogEntryOutcome(outcome);
    switch (outcome) {
    case OUTCOME_EXTRACTED:
    case OUTCOME_LEFT_OUT:
      break;
    case OUTCOME_FAILED:
      g_lostEntries++;
      break;
    case OUTCOME_WRITE_ERROR:
      // The system's own text (a full disk, a device gone); Retry once the user has made room, Cancel
      // stops the run as the progress dialog's Cancel does.
      SetLastError(g_outputError);
      if (ShowLastError(g_progressWindow, MB_RETRYCANCEL) == IDRETRY) {
        LogEvent(L"retrying \"%s\"", g_entry.name);
        again = 1;
        continue;
      }
      LogEvent(L"failed \"%s\": %s", g_entry.name, LastMessageText());
      g_lostEntries++;
      g_cancelState = CANCEL_USER;
      break;
    case OUTCOME_STOPPED:
      walking = 0;
      break;
    case OUTCOME_END:
      // Its size leads back to its own header: the entry cannot be read, and nothing behind it either.
      g_lostEntries++;
      walking = 0;
      break;
    case OUTCOME_CANCELLED:
      g_cancelState = CANCEL_USER;
      result = -1;
      break;
    case OUTCOME_NO_FOLDER:
      g_cancelState = CANCEL_PATH_ERROR;
      result = -1;
      break;
    }
    if (g_cancelState)
      walking = 0;
    if (walking)
      _fseeki64(g_archiveFile, (long long)nextOffset, SEEK_SET);
  }

  CloseArchiveWindow();
  ReleaseFixedTables();
  free(workBuffer);
  SendMessageW(g_progressWindow, WM_CLOSE, 0, 0);
  return (DWORD)result;
}
