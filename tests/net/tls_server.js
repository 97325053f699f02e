// A local HTTPS server for client tests: answers every request with 200 "secure"; a request
// for /quit ends it. Usage: node tls_server.js KEY CERT_CHAIN [PORT_FILE]
// Prints "<port> <pid>" once listening (and writes it to PORT_FILE when given). It ends by
// itself after five minutes in case nobody tells it to.
'use strict';
const fs = require('fs');
const https = require('https');
const [key, cert, portFile] = process.argv.slice(2);
const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    res.writeHead(200, { 'Content-Length': 6 });
    res.end('secure');
    if (req.url === '/quit') setImmediate(() => process.exit(0));
});
server.listen(0, '127.0.0.1', () => {
    const line = `${server.address().port} ${process.pid}\n`;
    if (portFile) fs.writeFileSync(portFile + '.tmp', line), fs.renameSync(portFile + '.tmp', portFile);
    process.stdout.write(line);
});
setTimeout(() => process.exit(0), 300000).unref();
