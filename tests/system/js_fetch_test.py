"""Scripts' fetch through the "js" command over the USB door of a running
device on the Wi-Fi network: an HTTP server of the test's own on the host's
loopback, reached as "host.test" through the Wi-Fi path, and the local
HTTPS server under a test CA the device trusts. Status, headers and
every body reading, a streamed body read piece by piece, a 404 as a
Response, the requests refused before any traffic, bodies larger than what
a script may hold alone and together, the accessors and error texts a
script sees, and a thousand fetches that give their memory back."""

import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

import device
from device import PROMPT

LOCAL_SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/local-servers")
BIG = 9 * 1024 * 1024
# Fits in an app held to the 4 MiB floor once, not twice.
PART = 2 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.seen.append(self.path)
        if self.path == "/doc.json":
            body = b'{"value": 42, "name": "ovrelta"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("has", "shadow")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/bad-utf8":
            body = b"ab\xff\xfecd"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/pieces":
            self.send_response(200)
            self.end_headers()
            for i in range(5):
                self.wfile.write(b"piece%d;" % i)
                self.wfile.flush()
        elif self.path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            block = b"x" * 65536
            try:
                for _ in range(BIG // len(block)):
                    self.wfile.write(block)
            except OSError:
                pass
        elif self.path == "/part":
            self.send_response(200)
            self.send_header("Content-Length", str(PART))
            self.end_headers()
            try:
                self.wfile.write(b"p" * PART)
            except OSError:
                pass
        elif self.path == "/close":
            # No head at all: the connection just closes.
            self.close_connection = True
        elif self.path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"only this")
        else:
            body = b"not here"
            self.send_response(404, "Not Found")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)


class JsFetchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()
        cls.base = "http://host.test:%d" % cls.server.server_address[1]
        # The HTTPS file server of the local servers, under a test CA that
        # the device is given in its CA bundle.
        cls.scratch = tempfile.mkdtemp()
        servers_dir = os.path.join(cls.scratch, "servers")
        device.Device.write(os.path.join(servers_dir, "www", "doc.json"), '{"secure": true}')
        cls.out = open(os.path.join(cls.scratch, "servers.out"), "w")
        cls.servers = subprocess.Popen([LOCAL_SERVERS, "--dir", servers_dir, "--https-port", "0"], stdout=cls.out,
                                       stderr=subprocess.STDOUT)

        def text():
            with open(os.path.join(cls.scratch, "servers.out")) as f:
                return f.read()

        if not device.wait_for(lambda: "ready" in text(), 60):
            cls.stop_servers()
            raise RuntimeError("the local servers did not start: " + text())
        cls.secure = "https://updates.ovrelta.test:%s" % text().split("https 127.0.0.1:")[1].split()[0]
        with open(os.path.join(servers_dir, "ca.pem")) as f:
            ca = f.read()

        def trust(card):
            bundle = "apps_assets/shared/ca/cacert.pem"
            card.write(bundle, card.read(bundle) + ca)

        cls.dev = device.Device(wifi=True, prepare=trust)
        cls.shell = device.open_shell(cls.dev)

    @classmethod
    def tearDownClass(cls):
        cls.shell.close()
        cls.dev.stop()
        cls.server.shutdown()
        cls.server.server_close()
        cls.stop_servers()

    @classmethod
    def stop_servers(cls):
        cls.servers.terminate()
        cls.servers.wait(20)
        cls.out.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def run_script(self, name, text, seconds=60.0):
        text = text.replace("SECURE", self.secure).replace("BASE", self.base)
        self.dev.live_write("js_test/" + name, text)
        self.shell.data = b""
        self.shell.send("js /ext/js_test/%s\r\n" % name)
        self.assertTrue(self.shell.read_until(b"\r\n" + PROMPT, seconds), self.shell.data[-600:])
        return self.shell.data.decode(errors="replace")

    def test_response_status_headers_and_bodies(self):
        out = self.run_script("bodies.js", """
            const r = await fetch('BASE/doc.json');
            console.log('status', r.status, r.ok, r.statusText);
            console.log('type', r.headers['Content-Type'], r.headers.has('content-type'));
            console.log('has is a method', typeof r.headers.has);
            const names = [];
            for (const [k, v] of r.headers.entries()) names.push(k + '=' + v);
            console.log('entries', names.includes('has=shadow'));
            console.log('used', r.bodyUsed);
            const doc = await r.json();
            console.log('used', r.bodyUsed, 'value', doc.value);
            console.log('again', await r.text().catch((e) => e));
            const t = await (await fetch('BASE/doc.json')).text();
            console.log('text', t);
            const b = await (await fetch('BASE/doc.json')).arrayBuffer();
            console.log('buffer', b.byteLength, new Uint8Array(b)[0]);
            const u = await (await fetch('BASE/bad-utf8')).text();
            console.log('utf8', u.length, u.charCodeAt(2).toString(16));
            const missing = await fetch('BASE/missing');
            console.log('missing', missing.status, missing.ok, await missing.text());
        """)
        self.assertIn("status 200 true OK", out)
        self.assertIn("type application/json true", out)
        self.assertIn("has is a method function", out)
        self.assertIn("entries true", out)
        self.assertIn("used false", out)
        self.assertIn("used true value 42", out)
        self.assertIn("again Body is already in use", out)
        self.assertIn('text {"value": 42, "name": "ovrelta"}', out)
        self.assertIn("buffer 32 123", out)
        self.assertIn("utf8 6 fffd", out)
        self.assertIn("missing 404 false not here", out)

    def test_https_with_the_trusted_test_ca(self):
        out = self.run_script("secure.js", """
            const r = await fetch('SECURE/doc.json');
            console.log('secure', r.status, (await r.json()).secure);
        """)
        self.assertIn("secure 200 true", out)

    def test_streamed_body_piece_by_piece(self):
        out = self.run_script("stream.js", """
            const r = await fetch('BASE/pieces');
            let text = '';
            for await (const piece of r.body) text += String.fromCharCode(...piece);
            console.log('streamed', text);
            const s = (await fetch('BASE/doc.json')).body;
            const reader = s.getReader();
            try { s.getReader(); } catch (e) { console.log('second', e.message); }
            let n = 0;
            for (;;) { const { value, done } = await reader.read(); if (done) break; n += value.length; }
            console.log('read', n, await reader.closed);
            // A stream kept while its Response is collected still reads.
            let orphan = (await fetch('BASE/pieces')).body;
            for (let i = 0; i < 2000; i++) new Array(2000).fill(i);
            let rest = '';
            for await (const piece of orphan) rest += String.fromCharCode(...piece);
            console.log('orphan', rest.length);
            const kept = (await fetch('BASE/short')).body;
            const partial = kept.getReader();
            const results = [];
            for (let i = 0; i < 3; i++) results.push(await partial.read().then((x) => 'ok', (e) => 'rejected ' + e));
            console.log('short', results.join(','));
            await partial.closed.catch((e) => console.log('closed', e));
        """)
        self.assertIn("streamed piece0;piece1;piece2;piece3;piece4;", out)
        self.assertIn("second Data is already in use", out)
        self.assertIn("read 32 undefined", out)
        self.assertIn("orphan 35", out)
        self.assertIn("short ok,rejected Incomplete response body,rejected Incomplete response body", out)
        self.assertIn("closed cancelled", out)

    def test_refused_before_any_traffic(self):
        Handler.seen.clear()
        cases = [
            ("fetch('http://127.0.0.1/api/version')", "Refused: the device's own address"),
            ("fetch('http://127.0.0.1:80/')", "Refused: the device's own address"),
            ("fetch('http://10.0.2.15/api/version')", "Refused: the device's own address"),
            ("fetch('BASE/doc.json', {method: 'GET /x HTTP/1.0'})", "Method is not a valid token"),
            ("fetch('BASE/doc.json', {method: 'GET\\r\\nX: y'})", "Method is not a valid token"),
            ("fetch('BASE/doc.json', {headers: {'X-A\\r\\nB': '1'}})", "Invalid header name"),
            ("fetch('BASE/doc.json', {headers: {'X-A': '1\\r\\nX-B: 2'}})", "Invalid header value"),
            ("fetch('BASE/doc.json', {headers: {'X-A': 'a\\u0000b'}})", "Invalid header value"),
            ("fetch('BASE/doc.json', {headers: 5})", "Headers is not an object"),
            ("fetch()", "At least 1 argument required, but only 0 passed"),
            ("(globalThis.Request = 7, fetch('BASE/doc.json'))", "Request is not a constructor"),
        ]
        script = "const results = [];\n"
        for i, (call, _) in enumerate(cases):
            script += "results.push(await %s.then(() => 'resolved', (e) => String(e)));\n" % call
        script += "results.forEach((r, i) => console.log('case', i, r));\n"
        out = self.run_script("refusals.js", script)
        for i, (call, expected) in enumerate(cases):
            self.assertIn("case %d %s" % (i, expected), out, call)
        self.assertEqual(Handler.seen, [])

    def test_body_larger_than_the_cap_fails(self):
        out = self.run_script("big.js", """
            const r = await fetch('BASE/big');
            console.log('big', r.status);
            const e = await r.arrayBuffer().then((b) => 'got ' + b.byteLength, (e) => String(e));
            console.log('big result', e);
        """, seconds=120.0)
        self.assertIn("big 200", out)
        self.assertIn("big result Response body exceeds the app's memory limit", out)

    def test_bodies_together_are_held_to_the_apps_limit(self):
        out = self.run_script("parts.js", """
            const one = await (await fetch('BASE/part')).arrayBuffer();
            console.log('one', one.byteLength);
        """, seconds=120.0)
        self.assertIn("one %d" % PART, out)
        out = self.run_script("together.js", """
            const responses = await Promise.all([fetch('BASE/part'), fetch('BASE/part'), fetch('BASE/part')]);
            const results = await Promise.allSettled(responses.map((r) => r.arrayBuffer()));
            console.log('failed', results.filter((r) => r.status === 'rejected').map((r) => r.reason).join('|'));
        """, seconds=120.0)
        self.assertIn("failed Response body exceeds the app's memory limit", out)

    def test_accessors_and_error_texts(self):
        out = self.run_script("texts.js", """
            const r = await fetch('BASE/doc.json');
            for (const [what, f] of [['assign', () => { r.bodyUsed = true; }],
                                     ['delete', () => { delete r.bodyUsed; }]]) {
                try { f(); console.log(what, 'no throw'); } catch (e) { console.log(what, e.name); }
            }
            console.log('used', r.bodyUsed, Object.keys(r).includes('bodyUsed'));
            const q = new Request('BASE/doc.json');
            Object.defineProperty(q, 'url', { get() { throw new Error('url getter'); } });
            console.log('getter', await fetch(q).then(() => 'resolved', (e) => String(e)));
            console.log('closed', await fetch('BASE/close').then(() => 'resolved', (e) => String(e)));
        """)
        self.assertIn("assign TypeError", out)
        self.assertIn("delete TypeError", out)
        self.assertIn("used false false", out)
        self.assertIn("getter Error: url getter", out)
        self.assertIn("closed Connection closed unexpectedly", out)

    def test_finished_fetches_give_their_memory_back(self):
        if device.free_heap(self.dev.usb_telnet) is None:
            self.skipTest("the heap is the host's allocator in this build")
        text = """
            const round = async (n) => {
                for (let i = 0; i < n; i++) await (await fetch('BASE/doc.json')).text();
            };
            const pause = () => new Promise((r) => setTimeout(r, 4000));
            await round(300);
            console.log('warm');
            await pause();
            await round(1000);
            console.log('done');
            await pause();
        """.replace("BASE", self.base)
        self.dev.live_write("js_test/many.js", text)
        self.shell.data = b""
        self.shell.send("js /ext/js_test/many.js\r\n")
        self.assertTrue(self.shell.read_until(b"warm", 240), self.shell.data[-600:])
        warm = device.free_heap(self.dev.usb_telnet)
        self.assertTrue(self.shell.read_until(b"done", 240), self.shell.data[-600:])
        done = device.free_heap(self.dev.usb_telnet)
        self.assertTrue(self.shell.read_until(b"\r\n" + PROMPT, 60), self.shell.data[-600:])
        self.assertGreater(warm, 0)
        # Kept records would hold some 600 KB here.
        self.assertLess(warm - done, 200 * 1024, (warm, done))


if __name__ == "__main__":
    unittest.main()
