// The page's side of the "/api/state" latency figure, run inside the lab's client namespace
// where the interface listens: COUNT sequential GETs on one kept-alive connection; prints the
// times in milliseconds as one JSON array. The session cookie comes in VELMARO_COOKIE.
//
//   node state_client.mjs HOST:PORT COUNT
import http from 'node:http';

const [host, count] = process.argv.slice(2);
const [address, port] = host.split(':');
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const get = () =>
    new Promise((resolve, reject) => {
        const t0 = process.hrtime.bigint();
        const req = http.request(
            { host: address, port: Number(port), path: '/api/state', agent, headers: { Host: host, Cookie: process.env.VELMARO_COOKIE } },
            (res) => {
                res.resume();
                res.on('end', () =>
                    res.statusCode === 200 ? resolve(Number(process.hrtime.bigint() - t0) / 1e6) : reject(new Error(`status ${res.statusCode}`)),
                );
            },
        );
        req.on('error', reject);
        req.end();
    });
const times = [];
for (let i = 0; i < Number(count); i++) times.push(await get());
agent.destroy();
console.log(JSON.stringify(times));
