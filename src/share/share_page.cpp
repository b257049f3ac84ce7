/*
 * Builds the HTML pages a viewer's browser gets and the Content-Security-Policy texts that go with
 * two of them. live() and forbidden() fill the @NONCE@ and @CODE@ marks of a fixed template;
 * livePolicy() and forbiddenPolicy() name the same nonce. A page and its policy must therefore be
 * given one and the same nonce, or the browser refuses the page's style and script. plain() stands
 * apart, with neither a template nor a nonce.
 */
#include "share/share_page.h"

#include <QRandomGenerator>

namespace SharePage {

namespace {

// Binary messages are frames; text messages are JSON with the pointer, an end state or the scale.
// Once `ended` is set, later frames no longer clear the notice. The previous blob URL is released
// only after the next frame has loaded. The scale bar is the largest 1, 2 or 5 times a power of
// ten that fits a quarter of the picture: at 0.5 µm per pixel, a 1920-pixel frame shown 960 pixels
// wide has one screen pixel per µm, so the limit is 240 and the bar is 200 µm, labelled "0,2 мм".
const char liveTemplate[] = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Микроскоп</title>
<style nonce="@NONCE@">
html, body { margin: 0; height: 100%; background: #000; color: #fff;
  font-family: system-ui, sans-serif; overflow: hidden; }
#live { position: fixed; inset: 0; width: 100%; height: 100%; object-fit: contain; }
#state { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center;
  text-align: center; padding: 2em; font-size: 1.6em; background: rgba(0, 0, 0, .72); }
#state[hidden] { display: none; }
#bar { position: fixed; right: 1.2em; bottom: 4.2em; text-align: center; font-size: 1.1em;
  text-shadow: 0 0 3px #000, 0 0 3px #000; }
#bar[hidden] { display: none; }
#line { height: 6px; background: #fff; border: 1px solid #000; margin-top: 4px; }
#top { position: fixed; left: 0; right: 0; bottom: 0; display: flex; gap: 1em;
  align-items: center; justify-content: space-between; padding: .6em 1em;
  background: rgba(0, 0, 0, .55); font-size: 1.1em; }
#pointer { position: fixed; left: 0; top: 0; width: 34px; height: 34px; margin: -17px 0 0 -17px;
  box-sizing: border-box; border: 4px solid #ff2d2d; border-radius: 50%; pointer-events: none;
  box-shadow: 0 0 0 2px #fff, 0 0 6px 3px rgba(0, 0, 0, .6); }
#pointer[hidden] { display: none; }
#save { color: #000; background: #fff; border-radius: .4em; padding: .45em .9em;
  text-decoration: none; font-weight: 600; }
</style>
</head>
<body>
<img id="live" alt="Изображение с микроскопа">
<div id="pointer" hidden></div>
<div id="bar" hidden><span id="barText"></span><div id="line"></div></div>
<div id="top"><span id="objective"></span>
<a id="save" href="/snapshot?code=@CODE@" download="кадр.png">Сохранить кадр</a></div>
<div id="state">Подключение…</div>
<script nonce="@NONCE@">
(function () {
  var code = "@CODE@";
  var img = document.getElementById("live");
  var state = document.getElementById("state");
  var bar = document.getElementById("bar");
  var line = document.getElementById("line");
  var barText = document.getElementById("barText");
  var objective = document.getElementById("objective");
  var marker = document.getElementById("pointer");
  var scale = null, lastFrame = 0, ended = false, shown = null, frames = 0, pointer = null;
  function setState(text) { state.textContent = text; state.hidden = !text; }
  function label(um) {
    if (um <= 100) return String(um).replace(".", ",") + " мкм";
    return String(um / 1000).replace(".", ",") + " мм";
  }
  function drawBar() {
    if (!scale || !scale.micronsPerPixel || !img.naturalWidth) { bar.hidden = true; return; }
    var fit = Math.min(img.clientWidth / img.naturalWidth, img.clientHeight / img.naturalHeight);
    var framePixels = scale.frameWidth ? scale.frameWidth / img.naturalWidth : 1;
    var screenPerMicron = fit / (scale.micronsPerPixel * framePixels);
    var width = img.naturalWidth * fit, best = 0;
    for (var p = -1; p <= 4; ++p)
      [1, 2, 5].forEach(function (m) {
        var um = Math.round(m * Math.pow(10, p) * 10) / 10;
        if (um >= 0.1 && um <= 50000 && um * screenPerMicron <= width * 0.25) best = Math.max(best, um);
      });
    if (!best) { bar.hidden = true; return; }
    line.style.width = Math.round(best * screenPerMicron) + "px";
    barText.textContent = label(best);
    bar.hidden = false;
  }
  // The teacher's pointer comes in the camera frame's pixels: placed on the frame as fitted here.
  function drawPointer() {
    if (!pointer || ended || !img.naturalWidth || !pointer.frameWidth || !pointer.frameHeight) {
      marker.hidden = true;
      return;
    }
    var r = img.getBoundingClientRect();
    var fit = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
    var w = img.naturalWidth * fit, h = img.naturalHeight * fit;
    marker.style.left = (r.left + (r.width - w) / 2 + pointer.x / pointer.frameWidth * w) + "px";
    marker.style.top = (r.top + (r.height - h) / 2 + pointer.y / pointer.frameHeight * h) + "px";
    marker.hidden = false;
  }
  var ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host +
                         "/stream?code=" + code);
  ws.binaryType = "blob";
  ws.onmessage = function (e) {
    if (typeof e.data === "string") {
      var m = JSON.parse(e.data);
      if ("pointer" in m) { pointer = m.pointer; drawPointer(); return; }
      if (m.state === "full") {
        ended = true;
        setState("Класс заполнен: к показу подключено наибольшее число зрителей. Попробуйте позже.");
        return;
      }
      if (m.state === "stopped") {
        ended = true;
        drawPointer();
        setState("Учитель остановил показ");
        return;
      }
      scale = m;
      objective.textContent = m.objective ? "Объектив " + m.objective + "×" : "";
      if (!m.live) setState("Нет изображения с микроскопа");
      drawBar();
      return;
    }
    var url = URL.createObjectURL(e.data);
    img.onload = function () {
      if (shown) URL.revokeObjectURL(shown);
      shown = url;
      frames += 1;
      document.body.dataset.frames = frames;
      drawBar();
      drawPointer();
    };
    img.src = url;
    lastFrame = Date.now();
    if (!ended) setState("");
  };
  ws.onclose = function () {
    if (!ended) { ended = true; setState("Учитель остановил показ"); }
    drawPointer();
  };
  setInterval(function () {
    if (!ended && ws.readyState === 1 && Date.now() - lastFrame > 3000)
      setState("Нет изображения с микроскопа");
  }, 1000);
  window.addEventListener("resize", function () { drawBar(); drawPointer(); });
})();
</script>
</body>
</html>
)HTML";

// The form sends the code back as "/?code=...", the same parameter name the live page uses for its
// snapshot link and its stream. There is no script here, which is why forbiddenPolicy() allows
// none; adding one means changing both.
const char forbiddenTemplate[] = R"HTML(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Нужен код доступа</title>
<style nonce="@NONCE@">
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #f3f4f6; color: #111; font-family: system-ui, sans-serif; }
main { max-width: 28em; padding: 2em; text-align: center; }
h1 { font-size: 1.5em; }
input { font-size: 1.6em; width: 7em; text-align: center; letter-spacing: .15em;
  text-transform: uppercase; }
button { font-size: 1.2em; margin-top: 1em; padding: .4em 1.2em; }
</style>
</head>
<body>
<main>
<h1>Нужен код доступа</h1>
<p>Введите код, который показывает учитель рядом с адресом.</p>
<form method="get" action="/">
<input name="code" autocomplete="off" autocapitalize="characters" maxlength="16" required>
<br><button type="submit">Открыть</button>
</form>
</main>
</body>
</html>
)HTML";

}  // namespace

QByteArray live(const QByteArray& code, const QByteArray& nonce) {
    // Each replace() fills every occurrence: the nonce in the style and script tags, the code in
    // the snapshot link and the script. The code goes in unescaped, so it may hold only characters
    // that are plain in a URL, an HTML attribute and a JavaScript string, as the letters and
    // digits of ShareAccess::newCode() are.
    return QByteArray(liveTemplate).replace("@NONCE@", nonce).replace("@CODE@", code);
}

QByteArray livePolicy(const QByteArray& nonce, const QByteArray& host) {
    // Whatever is not listed stays blocked by default-src 'none'. Frames are shown through object
    // URLs, hence blob: for images. The WebSocket origin is spelled out because not every browser
    // lets 'self' cover ws:. `host` has to match the page's location.host, port included, since
    // the script builds the stream's address from that.
    return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
           "'; img-src 'self' blob:; connect-src 'self' ws://" + host +
           "; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

QByteArray forbidden(const QByteArray& nonce) {
    return QByteArray(forbiddenTemplate).replace("@NONCE@", nonce);
}

QByteArray forbiddenPolicy(const QByteArray& nonce) {
    // Narrower than the live page's policy: no script, image or connection is permitted, only the
    // style with this nonce and a form that submits to the same origin.
    return "default-src 'none'; style-src 'nonce-" + nonce +
           "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

QByteArray plain(const QByteArray& title, const QByteArray& text) {
    // Both arguments are inserted as they are, the title twice, so a caller must pass text already
    // fit for HTML: a "<" or "&" in them would be read as markup.
    return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1><p>" + text + "</p></body></html>\n";
}

QByteArray newNonce() {
    // Four 32-bit words are 16 random bytes, which Base64 turns into 24 characters. Base64 has no
    // "@", so a nonce put into the live page cannot form a mark that the later replace() would
    // hit. A nonce protects only while it cannot be foreseen, so each response needs a new one.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toBase64();
}

}  // namespace SharePage
