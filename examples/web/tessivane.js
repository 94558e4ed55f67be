// tessivane.js: the page side of the Tessivane scan service. The service, a
// program the user runs on their own machine, hosts the scanning plug-in;
// this client gives a page the plug-in's objects with the same members and
// events, over a WebSocket to 127.0.0.1, with promises for every answer.
//
//   const page = await Tessivane.connect();        // the page's own plug-in
//   const root = page.root;
//   root.addEventListener('onimageacquired', async (index, image) => {
//     const pdf = await image.AsBase64String('pdf');
//   });
//   const scan = await root.Scan;                  // a property: a promise
//   scan.DPI = 300;                                // sent at once, in order
//   await root.Scan.Start();                       // a method: a promise
//
// Members of a plug-in object read as promises (`await image.Width`) and
// call as methods returning promises; a chain such as `root.Scan.Start()`
// reads each step on the way. An assignment is sent at once; it is done
// before anything sent after it, and a failure goes to page.onerror (or the
// console). `await obj.$set(name, value)` waits for it instead.
// addEventListener takes the plug-in's event names with or without "on".
//
// Objects the page was given stay alive in the service until the page calls
// `obj.$release()` or the connection closes. Values go as JSON: numbers,
// texts, booleans, null, arrays and plain objects are copied; functions
// stay the page's and are called by the plug-in with no value returned.
(function (global) {
  'use strict';

  const DEFAULT_PORT = 47115;      // ws, for pages served over http
  const DEFAULT_TLS_PORT = 47116;  // wss, for pages served over https

  function defaultUrl() {
    const secure = global.location && global.location.protocol === 'https:';
    return secure ? 'wss://localhost:' + DEFAULT_TLS_PORT + '/' : 'ws://127.0.0.1:' + DEFAULT_PORT + '/';
  }

  class Connection {
    constructor(ws) {
      this.ws = ws;
      this.nextId = 1;
      this.pending = new Map();      // request id -> {resolve, reject}
      this.functions = new Map();    // function number -> the page's function
      this.functionIds = new WeakMap();
      this.nextFunction = 1;
      this.objects = new Map();      // object number -> proxy
      this.ids = new WeakMap();      // proxy -> object number
      this.closedWith = null;
      this.page = null;
    }

    request(message) {
      if (this.closedWith) return Promise.reject(this.closedWith);
      const id = this.nextId++;
      message.id = id;
      return new Promise((resolve, reject) => {
        this.pending.set(id, {resolve, reject});
        this.ws.send(JSON.stringify(message));
      });
    }

    received(text) {
      let m;
      try {
        m = JSON.parse(text);
      } catch (e) {
        return;
      }
      if (typeof m.invoke === 'number') {
        const fn = this.functions.get(m.invoke);
        if (!fn) return;
        try {
          const result = fn.apply(null, (m.args || []).map((a) => this.decode(a)));
          if (result && typeof result.catch === 'function') result.catch((e) => this.report(e));
        } catch (e) {
          this.report(e);
        }
        return;
      }
      const waiting = this.pending.get(m.id);
      if (!waiting) return;
      this.pending.delete(m.id);
      if (typeof m.error === 'string') waiting.reject(new Error(m.error));
      else waiting.resolve('result' in m ? this.decode(m.result) : undefined);
    }

    closed(reason) {
      this.closedWith = new Error(reason);
      for (const {reject} of this.pending.values()) reject(this.closedWith);
      this.pending.clear();
    }

    report(error) {
      if (this.page && typeof this.page.onerror === 'function') this.page.onerror(error);
      else console.error('tessivane:', error);
    }

    encode(value) {
      if (value === undefined || (typeof value === 'number' && !isFinite(value))) return null;
      if (value === null || typeof value !== 'object' && typeof value !== 'function') return value;
      if (this.ids.has(value)) return {$obj: this.ids.get(value)};
      if (typeof value === 'function') {
        let n = this.functionIds.get(value);
        if (!n) {
          n = this.nextFunction++;
          this.functionIds.set(value, n);
          this.functions.set(n, value);
        }
        return {$fn: n};
      }
      if (Array.isArray(value)) return value.map((v) => this.encode(v));
      const out = {};
      for (const key of Object.keys(value)) out[key] = this.encode(value[key]);
      return out;
    }

    decode(value) {
      if (value === null || typeof value !== 'object') return value;
      if (Array.isArray(value)) return value.map((v) => this.decode(v));
      const keys = Object.keys(value);
      if (keys.length === 1 && keys[0] === '$obj') return this.object(value.$obj);
      if (keys.length === 1 && keys[0] === '$fn') return this.functions.get(value.$fn) || null;
      const out = {};
      for (const key of keys) out[key] = this.decode(value[key]);
      return out;
    }

    get(id, name) { return this.request({op: 'get', obj: id, name: name}); }
    set(id, name, value) { return this.request({op: 'set', obj: id, name: name, value: this.encode(value)}); }
    call(id, name, args) {
      return this.request({op: 'call', obj: id, name: name, args: args.map((a) => this.encode(a))});
    }

    // One proxy per object number.
    object(id) {
      let proxy = this.objects.get(id);
      if (proxy) return proxy;
      const conn = this;
      const own = {
        $id: id,
        $get: (name) => conn.get(id, name),
        $set: (name, value) => conn.set(id, name, value),
        $call: (name, ...args) => conn.call(id, name, args),
        $release: () => {
          conn.objects.delete(id);
          return conn.request({op: 'release', objs: [id]});
        },
        addEventListener: (type, fn) => conn.listen(id, type, fn, true),
        removeEventListener: (type, fn) => conn.listen(id, type, fn, false),
      };
      proxy = new Proxy({}, {
        get(target, name) {
          if (typeof name !== 'string' || name === 'then' || name === 'toJSON') return undefined;
          if (Object.prototype.hasOwnProperty.call(own, name)) return own[name];
          return conn.member(() => Promise.resolve(proxy), name);
        },
        set(target, name, value) {
          if (typeof name !== 'string') return false;
          conn.set(id, name, value).catch((e) => conn.report(e));
          return true;
        },
      });
      this.objects.set(id, proxy);
      this.ids.set(proxy, id);
      return proxy;
    }

    // "onimageacquired" goes to the plug-in's attachEvent, "imageacquired"
    // to its addEventListener: the same listener either way.
    listen(id, type, fn, add) {
      const prefixed = /^on/.test(type);
      const method = add ? (prefixed ? 'attachEvent' : 'addEventListener') : (prefixed ? 'detachEvent' : 'removeEventListener');
      return this.call(id, method, [type, fn]);
    }

    // A member of the object that `base` gives: a promise of its value when
    // awaited, a call when called, and the start of a longer chain.
    member(base, name) {
      const conn = this;
      const value = () => base().then((o) => conn.get(conn.ids.get(o), name));
      return new Proxy(function () {}, {
        apply(target, self, args) {
          return base().then((o) => conn.call(conn.ids.get(o), name, args));
        },
        get(target, key) {
          if (key === 'then') return (ok, fail) => value().then(ok, fail);
          if (key === 'catch') return (fail) => value().catch(fail);
          if (key === 'finally') return (f) => value().finally(f);
          if (typeof key !== 'string') return undefined;
          return conn.member(() => value().then(conn.objectOf(name)), key);
        },
        set(target, key, v) {
          if (typeof key !== 'string') return false;
          value().then(conn.objectOf(name)).then((o) => o.$set(key, v)).catch((e) => conn.report(e));
          return true;
        },
      });
    }

    objectOf(name) {
      return (v) => {
        if (!v || !this.ids.has(v)) throw new Error(name + ' is not an object of the plug-in');
        return v;
      };
    }
  }

  // Connects to the service and creates the page's plug-in. Options: url
  // (default ws://127.0.0.1:47115/, or wss://localhost:47116/ on an https
  // page), params (the plug-in element's parameters, name -> text). Resolves
  // to {root, close(), onerror, onclose}; rejects with the service's reason
  // when the page is not allowed or the service is not running.
  function connect(options) {
    options = options || {};
    return new Promise((resolve, reject) => {
      let ws;
      try {
        ws = new WebSocket(options.url || defaultUrl());
      } catch (e) {
        reject(e);
        return;
      }
      const conn = new Connection(ws);
      let settled = false;
      ws.onmessage = (e) => conn.received(typeof e.data === 'string' ? e.data : '');
      ws.onclose = (e) => {
        const reason = e.reason || (settled ? 'the scanning service closed the connection'
                                            : 'the scanning service cannot be reached');
        conn.closed(reason + (e.code && e.code !== 1000 && e.code !== 1005 ? ' (' + e.code + ')' : ''));
        if (!settled) {
          settled = true;
          reject(conn.closedWith);
        } else if (conn.page && typeof conn.page.onclose === 'function') {
          conn.page.onclose(conn.closedWith);
        }
      };
      ws.onopen = () => {
        conn.request({op: 'create', params: options.params || {}}).then((root) => {
          conn.page = {
            root: root,
            onerror: null,
            onclose: null,
            close: () => ws.close(1000, 'page done'),
          };
          settled = true;
          resolve(conn.page);
        }, (e) => {
          settled = true;
          ws.close(1000);
          reject(e);
        });
      };
    });
  }

  global.Tessivane = {connect: connect, DEFAULT_PORT: DEFAULT_PORT, DEFAULT_TLS_PORT: DEFAULT_TLS_PORT};
})(typeof window !== 'undefined' ? window : globalThis);
