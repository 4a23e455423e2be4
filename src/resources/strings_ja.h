// The Japanese string table (language 1041), in the same form as strings_en.h.
// One string a line, whole, as it reads in the table:
// clang-format off
SFX_STRING(1, L"展開先にファイルを作成できません。")
SFX_STRING(2, L"書庫を開けません。")
SFX_STRING(3, L"対応していない書庫形式です。")
SFX_STRING(4, L"'%s'\n\n展開先フォルダは存在しません。\nフォルダを作成しますか？")
SFX_STRING(5, L"フォルダを作成できません。")
SFX_STRING(6, L"%s\n\n不正なファイル名の展開をスキップします。")
SFX_STRING(7, L"展開先フォルダを作成できません。")
SFX_STRING(8, L"CRC チェックエラー\n\n'%s'\nはファイルが改竄されたか、ファイルが破損しています。\n配布ファイルの場合にはファイルの入手元から再入手してください。")
SFX_STRING(9, L"%%s バイト\n%04d年%02d月%02d日 ?曜日、%02d:%02d:%02d")
SFX_STRING(10, L"格納パス情報がおかしいです。")
SFX_STRING(11, L"解凍先のフォルダを指定してください。")
SFX_STRING(12, L"このセットアップモジュールは Windows 64ビット用です。")
SFX_STRING(13, L"このセットアップモジュールは Windows 9x 環境では動作しません。")
SFX_STRING(14, L"スイッチ:\n/q  画面を表示せずに実行します。質問には「はい」と答え、既存のファイルは上書きし、フォルダは開きません。結果は終了コードで返します。\n/t:フォルダ  保存された展開先の代わりにこのフォルダへ展開します (%ProgramFiles% などのキーワードも使えます)。\n/x  展開のみ行います。セットアップコマンドは実行せず、何も削除しません。\n/l:ファイル  実行の記録をこのファイルに追記します (UTF-8)。\n/?  このヘルプを表示します。\n空白を含む値はダブルクォートで囲みます。\n\n終了コード: 0 完了、-1 失敗または中止。/q のときは、セットアップの終了コードが 0 以外ならその値 (3010: 再起動が必要)。\n\n書庫の展開:\nsfx.exe [/h] [/o] [/n] [/e:コマンド] [/d] 書庫.zip [展開先]\n(どちらのパスもダブルクォートで囲みます)")
SFX_STRING(15, L"%s\n\n圧縮方式 %d%s には対応していないため、展開をスキップします。")
SFX_STRING(16, L"%s\n\nこの暗号化方式 (PKWARE Strong Encryption) には対応していないため、展開をスキップします。")
