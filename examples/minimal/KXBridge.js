// The page side of the engine's script bridge. Values cross as typed values
// ({"type": T, "value": V}); the engine decodes them by type name.
var KXBridge_objRefs = {};
var KXBridge_notifications = {};

function KXBridge_typedValue(value) {
    if (value === null || value === undefined) return undefined;
    switch (typeof value) {
    case 'string':
        return { type: 'string', value: value };
    case 'boolean':
        return { type: 'boolean', value: value };
    case 'number':
        return isFinite(value) ? { type: 'number', value: value } : undefined;
    case 'object':
        break;
    default:
        return undefined;
    }
    var out = {};
    if (Object.prototype.toString.call(value) === '[object Array]') {
        // Items are numbered without gaps: one that cannot cross is left out, not left as a hole.
        var n = 0;
        for (var i = 0; i < value.length; i++) {
            var item = KXBridge_typedValue(value[i]);
            if (item !== undefined) out['itm_' + (n++)] = item;
        }
        return { type: 'array', value: out };
    }
    for (var key in value) {
        if (!Object.prototype.hasOwnProperty.call(value, key)) continue;
        var entry = KXBridge_typedValue(value[key]);
        if (entry !== undefined) out[key] = entry;
    }
    return { type: 'dictionary', value: out };
}

function KXBridge_payload(object) {
    var typed = KXBridge_typedValue(object);
    return JSON.stringify(typed && typed.type === 'dictionary' ? typed.value : {});
}

// A notification for the engine: the payload is kept under its id until the engine reads it.
// In a browser a page that sets its location twice in one go only goes to the second place, so
// there each notification is a navigation of a hidden frame of its own; a script engine without
// frames gets the location.
function KXBridge_notify(id, payload) {
    KXBridge_notifications[id] = payload;
    var url = 'KXBridge://NotificationWithId=' + id;
    if (typeof HTMLIFrameElement === 'undefined' || !document.documentElement) {
        window.location.href = url;
        return;
    }
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = url;
    document.documentElement.appendChild(frame);
    setTimeout(function () {
        if (frame.parentNode) frame.parentNode.removeChild(frame);
    }, 1000);
}

// Runs the configured action. The parameters are read as the configuration's own text: a macro
// in them is resolved, as in any action's parameters. The values (a third argument, optional) are
// data: each is taken as it stands, whatever it holds (text the page shows from a feed or a
// person), and takes the place of a parameter of the same name.
function kx_invokeAction(actionId, parameters, values) {
    var payload = { actionId: actionId, parameters: parameters || {} };
    if (values) payload.values = values;
    KXBridge_notify('invokeAction', payload);
}

function KXBridge_getJsonStringForObjectWithId(id) {
    var payload = KXBridge_notifications[id];
    delete KXBridge_notifications[id];
    return KXBridge_payload(payload);
}

function KXBridge_retrieveInjectedObjectWithId(id) {
    var holder = {};
    holder[id] = KXBridge_objRefs[id];
    return KXBridge_payload(holder);
}

function KXBridge_resetObjectReferences() {
    KXBridge_objRefs = {};
}
