// The store page's script. The game binds the object "Store" (its methods reach the client)
// and calls the functions below on this window. Every text from the game or the server is
// put into the page as text, never as markup.
(function () {
  'use strict';

  var firstClass = 0;
  var secondClass = 0;

  function byId(id) { return document.getElementById(id); }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = String(text);
    return e;
  }
  function store() { return window.Store; }

  // The page's own words, in the language the game started the browser in; the game and
  // the server name everything else.
  var words = {
    en: { buy: 'Buy', gift: 'Gift', fit: 'Try', pay: 'Pay' },
    zh: { buy: '购买', gift: '赠送', fit: '试穿', pay: '充值' }
  };
  var word = (String(navigator.language || '').toLowerCase().indexOf('zh') === 0) ? words.zh : words.en;

  function markSelected(holder, index) {
    var tabs = holder.children;
    for (var i = 0; i < tabs.length; ++i) tabs[i].classList.toggle('selected', i === index);
  }

  function showTabs(holder, names, onPick) {
    clear(holder);
    for (var i = 0; i < names.length; ++i) {
      var tab = element('span', 'tab', names[i]);
      tab.addEventListener('click', onPick.bind(null, i));
      holder.appendChild(tab);
    }
  }

  function pickFirst(index) {
    firstClass = index;
    secondClass = 0;
    markSelected(byId('classes'), index);
    if (store()) store().getSecondClass(index + 1);
  }

  function pickSecond(index) {
    secondClass = index;
    markSelected(byId('subclasses'), index);
    if (store()) store().getItems(firstClass + 1, index + 1);
  }

  // The item's texts in the order the game passes them: id, name, description, price,
  // unit, money kind, tag; then whether it is a limited offer.
  function itemElement(id, name, description, price, unit, money, tag, limited) {
    var item = element('div', limited ? 'item limited' : 'item');
    item.dataset.key = id;
    if (tag) item.appendChild(element('div', 'tag', tag));
    var title = element('div', 'name', name);
    title.addEventListener('mouseenter', function () { if (store()) store().getItemInfo(id); });
    title.addEventListener('mouseleave', function () { if (store()) store().hideTooltip(); });
    item.appendChild(title);
    item.appendChild(element('div', 'desc', description));
    item.appendChild(element('div', 'price', price + ' ' + unit + ' ' + money));
    var buy = element('button', 'buy', word.buy);
    buy.addEventListener('click', function () { if (store()) store().buyItem(id, 1, false, name); });
    var gift = element('button', 'gift', word.gift);
    gift.addEventListener('click', function () { if (store()) store().buyItem(id, 1, true, name); });
    var try_ = element('button', 'fit', word.fit);
    try_.addEventListener('click', function () {
      if (store()) store().fittingItem(id, Number(byId('chars').value) || 0);
    });
    item.appendChild(buy);
    item.appendChild(gift);
    item.appendChild(try_);
    return item;
  }

  window.updateBalance = function (unbound, bound, points) {
    byId('unbound').textContent = String(unbound);
    byId('bound').textContent = String(bound);
    byId('points').textContent = String(points);
  };
  window.clearCharSelect = function () { clear(byId('chars')); };
  window.initCharSelect = function (id, name, own) {
    var option = element('option', '', name);
    option.value = String(id);
    if (own) option.selected = true;
    byId('chars').appendChild(option);
  };
  window.addFirstClass = function (names) { showTabs(byId('classes'), names || [], pickFirst); };
  window.addSecondClass = function (names, select) {
    showTabs(byId('subclasses'), names || [], pickSecond);
    if (typeof select === 'number') markSelected(byId('subclasses'), select - 1);
  };
  window.resetItem = function () { clear(byId('items')); };
  window.addItem = function (id, name, description, price, unit, money, tag, limited) {
    byId('items').appendChild(itemElement(id, name, description, price, unit, money, tag, limited));
  };
  window.select_tab = function () { byId('items').scrollTop = 0; };
  window.selectClassTab = function (first, second) {
    firstClass = first - 1;
    secondClass = second - 1;
    markSelected(byId('classes'), firstClass);
  };
  window.loadAvatar = function (address) {
    // Only the pictures the game renders itself.
    if (typeof address === 'string' && address.indexOf('data:image/png;base64,') === 0) byId('avatar').src = address;
  };
  window.reloadItems = function () {
    if (store()) store().getItems(firstClass + 1, secondClass + 1);
  };

  byId('pay').textContent = word.pay;
  byId('pay').addEventListener('click', function () { if (store()) store().openPay(); });
  byId('chars').addEventListener('change', function () {
    if (store()) store().fittingItem('', Number(byId('chars').value) || 0);
  });
  window.addEventListener('load', function () {
    setTimeout(function () { if (store()) store().initContent(); }, 0);
  });
})();
