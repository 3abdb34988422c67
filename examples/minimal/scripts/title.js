// The list's title, made by a script: main() answers the text that the screen's title
// template, which names this script, stands for. Stored into masterConfig.plist with
//   kxrun --store-script examples/minimal/masterConfig.plist title examples/minimal/scripts/title.js
function main() {
    var words = ["Notes", "from", "a", "script"];
    return words[0] + ", " + words.slice(1).join(" ");
}
