/*
 * Holds the launcher's texts in a constant table and looks them up by number and language. The
 * lookup scans the rows for the id, picks one column, shortens the text if needed and returns a
 * fresh UTF-8 string, so callers share no state.
 */
#include "LauncherStrings.h"

#include "KestString.h"

namespace LauncherText {

namespace {

// One row per text, one column per language. A null column would reach the conversion in load(),
// so each row fills all four.
struct Entry {
    int id;
    const char* en;
    const char* zhTw;
    const char* ja;
    const char* zhCn;
};

// Rows are found by id, not by position, so their order is free and gaps such as 109 to 111 cost
// nothing. A new id needs a row here, or load() returns an empty string for it.
const Entry kTable[] = {
    {WindowTitle, "NEX Launcher", "NEX Launcher", "NEX Launcher", "NEX Launcher"},
    {StatusUpdating, "Updating client...", "正在更新用戶端...", "クライアントを更新しています...",
     "正在更新客户端..."},
    {StatusFailed, "Download failed, retry later, reason:", "下載失敗，稍後重試，原因：",
     "ダウンロードに失敗しました。後で再試行します。理由：", "下载失败，稍后重试，原因："},
    {StatusChecking, "Checking the version...", "正在檢查版本...", "バージョンを確認しています...",
     "正在检查版本..."},
    {CannotStartDirectly, "This program cannot directly start.", "本程式不能直接啟動。",
     "このプログラムは直接起動できません。", "本程序不能直接启动。"},
    {ListFileError, "Error when open list file, please restart program.", "開啟清單檔案出錯，請重新啟動程式。",
     "リストファイルを開けませんでした。プログラムを再起動してください。", "打开列表文件出错，请重新启动程序。"},
    {WindowClass, "NEX LAUNCHER", "NEX LAUNCHER", "NEX LAUNCHER", "NEX LAUNCHER"},
    {GameFilesMissing, "Not found game files, please reinstall.", "找不到遊戲檔案，請重新安裝。",
     "ゲームファイルが見つかりません。再インストールしてください。", "找不到游戏文件，请重新安装。"},
    {CannotOpenFile, "Cannot open file, make sure your account have access, or change folder reinstall program:",
     "無法開啟檔案，請確認您的帳戶有存取權限，或更換資料夾重新安裝程式：",
     "ファイルを開けません。アカウントにアクセス権があるか確認するか、別のフォルダーに再インストールしてください：",
     "无法打开文件，请确认您的账户有访问权限，或更换文件夹重新安装程序："},
    {StatusStopped, "Update stopped, reason:", "更新已停止，原因：", "更新を中止しました。理由：", "更新已停止，原因："},
    {MenuFile, "File", "檔案", "ファイル", "文件"},
    {MenuExit, "Exit", "結束", "終了", "退出"},
    {MenuHelp, "Help", "說明", "ヘルプ", "帮助"},
    {MenuAbout, "About ...", "關於...", "バージョン情報...", "关于..."},
};

} // namespace

std::string load(int id, int language, std::size_t maxChars)
{
    for (const Entry& e : kTable) {
        if (e.id != id)
            continue;
        // Any number other than 1028, 1041 or 2052 falls through to English, 1033 included.
        const char* text = language == 1028 ? e.zhTw : language == 1041 ? e.ja : language == 2052 ? e.zhCn : e.en;
        std::wstring wide;
        Kest::utf8ToWide(text, wide);
        // The limit is applied to the wide form because cutting the UTF-8 bytes could split a
        // character: a Japanese kana takes three bytes there.
        if (wide.size() > maxChars)
            wide.resize(maxChars);
        std::string out;
        Kest::wideToUtf8(wide.c_str(), out);
        return out;
    }
    return std::string();
}

} // namespace LauncherText
