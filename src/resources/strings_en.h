// The English string table (language 1033). Each line is SFX_STRING(id, text); the .rc files and the
// Linux platform layer's LoadStringW both expand it, so every text stands here once.
SFX_STRING(1, L"Cannot create a file.")
SFX_STRING(2, L"Cannot open arhive.")
SFX_STRING(3, L"not supported archive format.")
SFX_STRING(4, L"The Folder '%s' does not exist.\nDo you want to create it?")
SFX_STRING(5, L"Cannot create a folder.")
SFX_STRING(6, L"%s\n\ninvalid filename.(skipped)")
SFX_STRING(7, L"Cannot create a folder.\nThis archive forbids writing.")
SFX_STRING(8, L"CRC check error!")
SFX_STRING(9, L"%%s Bytes\nModified: %02d, %02d, %04d,  %02d:%02d:%02d")
SFX_STRING(10, L"Invalid path!")
SFX_STRING(11, L"Please select a folder to store the extracted files.")
SFX_STRING(12, L"This sfx-module cannot be run in Win32.")
SFX_STRING(13, L"This sfx-module cannot be run in Windows 9x.")
// clang-format off
SFX_STRING(14, L"Switches:\n/q  quiet: no window at all. The question counts as answered Yes, files are replaced, the folder is not opened, and the exit code tells the outcome.\n/t:FOLDER  extract into FOLDER instead of the stored destination (%ProgramFiles% and the other keywords allowed).\n/x  extract only: the setup command is not run and nothing is deleted.\n/l:FILE  append a log of the run to FILE (UTF-8).\n/?  show this help.\nA value with blanks goes in double quotes.\n\nExit codes: 0 done, -1 failed or cancelled. With /q, the setup's own exit code when it is not 0 (3010: restart needed).\n\nAs an unzipper:\nsfx.exe [/h] [/o] [/n] [/e:COMMAND] [/d] ARCHIVE.zip [FOLDER]\nwith both paths in double quotes.")
// clang-format on
SFX_STRING(15, L"%s\n\nunsupported compression method %d%s.(skipped)")
SFX_STRING(16, L"%s\n\nunsupported encryption (PKWARE strong encryption).(skipped)")
